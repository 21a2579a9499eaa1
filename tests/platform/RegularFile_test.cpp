// Opening a file to read that must be a regular file: a file, or a link to one, opens and reads at
// any offset; a named pipe (which would wait for a writer), a folder, a device and a socket are
// refused at once, each named in the reason, and a missing file gives the system's reason. A file
// is taken for written since it was opened only when a write moved its size or modification time.

#include "platform/RegularFile.h"

#include "support/FileChanges.h"
#include "support/TestName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Vemar::Platform;
using Vemar::Testing::FileChange;
namespace fs = std::filesystem;

namespace {

enum class Kind
{
    File,
    LinkToFile,
    Missing,
    Pipe,
    LinkToPipe,
    Folder,
    Device,
    Socket,
};

struct OpenCase
{
    const char* name;
    Kind kind;
    const char* error; // empty when the file opens
};

const OpenCase kCases[] = {
    {"file", Kind::File, ""},
    {"link to a file", Kind::LinkToFile, ""},
    {"missing", Kind::Missing, "No such file or directory"},
    {"named pipe", Kind::Pipe, "a named pipe, not a regular file"},
    {"link to a named pipe", Kind::LinkToPipe, "a named pipe, not a regular file"},
    {"folder", Kind::Folder, "a folder, not a regular file"},
    {"device", Kind::Device, "a device, not a regular file"},
    {"socket", Kind::Socket, "a socket, not a regular file"},
};

void PrintTo(const OpenCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegularFileTest : public ::testing::TestWithParam<OpenCase>
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemar-regular-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        if (socket_ >= 0)
            ::close(socket_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Makes what the case names and returns its path.
    std::string make(Kind kind)
    {
        const std::string path = root_ + "/profile.icc";
        switch (kind) {
        case Kind::File:
            std::ofstream(path) << "profile bytes";
            break;
        case Kind::LinkToFile:
            std::ofstream(root_ + "/target") << "profile bytes";
            fs::create_symlink(root_ + "/target", path);
            break;
        case Kind::Missing:
            break;
        case Kind::Pipe:
            ::mkfifo(path.c_str(), 0600);
            break;
        case Kind::LinkToPipe:
            ::mkfifo((root_ + "/pipe").c_str(), 0600);
            fs::create_symlink(root_ + "/pipe", path);
            break;
        case Kind::Folder:
            fs::create_directory(path);
            break;
        case Kind::Device:
            return "/dev/null";
        case Kind::Socket: {
            socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path, sizeof address.sun_path - 1);
            ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            break;
        }
        }
        return path;
    }

    std::string root_;
    int socket_ = -1;
};

TEST_P(RegularFileTest, OpensARegularFileAndRefusesTheRestAtOnce)
{
    const OpenCase& c = GetParam();
    const std::string path = make(c.kind);
    auto opening = std::async(std::launch::async, [&path] { return std::make_unique<ReadableRegularFile>(path); });
    // Far longer than a refusal takes: the bound only keeps a waiting open from hanging the test.
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A writer that comes and goes lets the waiting open return.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        opening.wait();
        FAIL() << "the open waited on " << c.name;
    }
    const std::unique_ptr<ReadableRegularFile> file = opening.get();
    EXPECT_EQ(file->errorString(), c.error);
    if (*c.error) {
        EXPECT_FALSE(file->isOpen());
        EXPECT_EQ(file->descriptor(), -1);
        return;
    }
    ASSERT_TRUE(file->isOpen());
    EXPECT_EQ(file->size(), 13);
    char bytes[32] = {};
    EXPECT_EQ(file->readAt(bytes, sizeof bytes, 8), 5);
    EXPECT_STREQ(bytes, "bytes");
    EXPECT_EQ(file->readAt(bytes, 7, 0), 7);
    EXPECT_EQ(std::string(bytes, 7), "profile");
    EXPECT_NE(::fcntl(file->descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegularFileTest, ::testing::ValuesIn(kCases), Vemar::Testing::CaseTestName());

// The descriptor is closed with the object.
TEST(RegularFile, ClosesItsDescriptor)
{
    char pattern[] = "/tmp/vemar-regular-file-XXXXXX";
    const int made = ::mkstemp(pattern);
    ASSERT_GE(made, 0);
    ::close(made);
    int fd = -1;
    {
        ReadableRegularFile file(pattern);
        ASSERT_TRUE(file.isOpen());
        fd = file.descriptor();
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    ::unlink(pattern);
}

// Changes of the file's name, links, mode and attributes after it was opened, which move its change
// time and leave the bytes read through it as they were, are no write; a write of its bytes is. A
// write whose modification time is then set back as it was shows only in the change time, as those
// changes do, whether it changed the bytes or not.
class FileChanges : public ::testing::TestWithParam<Vemar::Testing::FileChange>
{
};

TEST_P(FileChanges, OnlyAWriteCountsAsOne)
{
    using Change = ReadableRegularFile::Change;
    const Vemar::Testing::FileChange change = GetParam();
    const bool written = Vemar::Testing::movesModificationTime(change);
    char pattern[] = "/tmp/vemar-regular-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/profile.icc";
    {
        std::ofstream(path) << "the bytes of one version";
    }
    Vemar::Testing::waitPastFileTimes(path);
    {
        ReadableRegularFile file(path);
        ASSERT_TRUE(file.isOpen()) << file.errorString();
        EXPECT_EQ(file.changeSinceOpen(), Change::None);
        const std::string why = Vemar::Testing::makeFileChange(change, path);
        if (!why.empty()) {
            fs::remove_all(pattern);
            GTEST_SKIP() << why;
        }
        EXPECT_EQ(file.changeSinceOpen(), written ? Change::Written : Change::ChangeTimeOnly);
        char first = 0;
        EXPECT_EQ(file.readAt(&first, 1, 0), 1);
        EXPECT_EQ(first == 't', !Vemar::Testing::changesBytes(change)) << "the bytes read through the descriptor";
    }
    fs::remove_all(pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FileChanges, ::testing::ValuesIn(Vemar::Testing::kFileChanges),
    [](const ::testing::TestParamInfo<Vemar::Testing::FileChange>& info) {
        return Vemar::Testing::fileChangeTestName(info.param);
    });

} // namespace
