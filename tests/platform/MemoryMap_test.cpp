// The memory map's query says what the kernel's map shows at an address, its path cut to the
// storage given, read in pieces whose ends fall anywhere in a line.

#include "platform/MemoryMap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using namespace Vemar::Platform;

namespace {

struct Line
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    uintptr_t offset = 0;
    unsigned major = 0;
    unsigned minor = 0;
    uint64_t inode = 0;
    std::string path;
};

// The map as the C library's stream reads it, whole lines at a time.
std::vector<Line> mapLines()
{
    std::vector<Line> lines;
    std::ifstream maps("/proc/self/maps");
    for (std::string text; std::getline(maps, text);) {
        Line line;
        int pathAt = 0;
        if (std::sscanf(text.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %" SCNxPTR " %x:%x %" SCNu64 " %n", &line.start,
                &line.end, &line.offset, &line.major, &line.minor, &line.inode, &pathAt)
            < 6)
            continue;
        line.path = text.substr(static_cast<std::size_t>(pathAt));
        lines.push_back(line);
    }
    return lines;
}

// A file's mapping: its path, of the length asked for (blanks inside, made of folders below the
// test's own), mapped one page.
class MappedFile
{
public:
    explicit MappedFile(std::size_t length)
    {
        folder_ = ::testing::TempDir() + "memory-map-" + std::to_string(::getpid());
        std::string path = folder_;
        while (path.size() + 100 < length)
            path += "/a folder " + std::string(80, 'f');
        std::filesystem::create_directories(path);
        path += "/";
        path += std::string(length - path.size(), 'n');
        std::ofstream(path) << std::string(4096, 'x');
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        mapped_ = fd >= 0 ? ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        if (fd >= 0)
            ::close(fd);
        path_ = path;
    }
    ~MappedFile()
    {
        if (mapped_ != MAP_FAILED)
            ::munmap(mapped_, 4096);
        std::filesystem::remove_all(folder_);
    }
    uintptr_t address() const { return reinterpret_cast<uintptr_t>(mapped_); }
    bool mapped() const { return mapped_ != MAP_FAILED; }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
    void* mapped_ = MAP_FAILED;
};

TEST(MemoryMap, EveryFilesMappingIsFoundAsTheMapShowsIt)
{
    const MappedFile file(3000); // a line longer than a piece of the read
    ASSERT_TRUE(file.mapped());
    const std::vector<Line> lines = mapLines();
    int files = 0;
    for (const Line& line : lines) {
        // Anonymous memory may be joined with its neighbours or split meanwhile; a file's stays.
        if (line.inode == 0)
            continue;
        ++files;
        for (const uintptr_t address : {line.start, line.end - 1}) {
            SCOPED_TRACE(line.path + " at " + std::to_string(address));
            MappingAt mapping;
            char path[4096];
            ASSERT_TRUE(mappingAt(address, &mapping, path, sizeof path));
            EXPECT_EQ(mapping.start, line.start);
            EXPECT_EQ(mapping.end, line.end);
            EXPECT_EQ(mapping.fileOffset, line.offset);
            EXPECT_EQ(mapping.deviceMajor, line.major);
            EXPECT_EQ(mapping.deviceMinor, line.minor);
            EXPECT_EQ(static_cast<uint64_t>(mapping.inode), line.inode);
            EXPECT_EQ(std::string(path), line.path);
        }
    }
    EXPECT_GT(files, 3);
    MappingAt mapping;
    char path[4096];
    ASSERT_TRUE(mappingAt(file.address(), &mapping, path, sizeof path));
    EXPECT_EQ(std::string(path), file.path());
}

TEST(MemoryMap, APathIsCutToItsStorageAndTakenOnlyWhenAskedFor)
{
    const MappedFile file(300);
    ASSERT_TRUE(file.mapped());
    for (const std::size_t capacity : {1u, 2u, 16u, 299u, 300u, 301u}) {
        SCOPED_TRACE(capacity);
        std::vector<char> path(capacity + 1, '#');
        MappingAt mapping;
        ASSERT_TRUE(mappingAt(file.address(), &mapping, path.data(), capacity));
        EXPECT_EQ(std::string(path.data()), file.path().substr(0, capacity - 1));
        EXPECT_EQ(path[capacity], '#') << "written past its storage";
    }
    MappingAt mapping;
    ASSERT_TRUE(mappingAt(file.address(), &mapping));
    EXPECT_EQ(mapping.start, file.address());
    EXPECT_NE(mapping.inode, 0u);
}

TEST(MemoryMap, AnAddressNothingMapsIsNotFound)
{
    // A page mapped and given back: nothing lies there now.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    ::munmap(page, 4096);
    for (const uintptr_t address : {reinterpret_cast<uintptr_t>(page), uintptr_t(0), ~uintptr_t(0)}) {
        SCOPED_TRACE(address);
        MappingAt mapping;
        char path[64] = "unchanged";
        errno = EINVAL;
        EXPECT_FALSE(mappingAt(address, &mapping, path, sizeof path));
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(mapping.start, 0u);
        EXPECT_EQ(mapping.end, 0u);
        EXPECT_EQ(std::string(path), "");
    }
}

TEST(MemoryMap, AnonymousMemoryHasNoFileAndNoPath)
{
    void* pages = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // The middle page writable, so that the three are three mappings of their own.
    ::mprotect(static_cast<char*>(pages) + 4096, 4096, PROT_READ | PROT_WRITE);
    const auto middle = reinterpret_cast<uintptr_t>(pages) + 4096;
    MappingAt mapping;
    char path[64] = "unchanged";
    EXPECT_TRUE(mappingAt(middle + 100, &mapping, path, sizeof path));
    EXPECT_EQ(mapping.start, middle);
    EXPECT_EQ(mapping.end, middle + 4096);
    EXPECT_EQ(mapping.inode, 0u);
    EXPECT_EQ(std::string(path), "");
    ::munmap(pages, 3 * 4096);
}

} // namespace
