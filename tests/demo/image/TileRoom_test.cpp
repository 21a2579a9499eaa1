// Room for the demo's images in its image store: within the store's memory there is room; past it
// the swap file's folder must be able to take what may go there, and when it cannot, or when no
// swap file could be made, the image is refused with a message that says so, not left to fail at a
// swap-file write. Each case runs in a process of its own: the swap file is made once a process.

#include "tools/demo/image/TileRoom.h"
#include "tools/demo/readers/ImageReader.h"

#include "demo/MemoryGroup.h"

#include "datastorage/tiles/TileDataAllocator.h"
#include "platform/TempFolder.h"
#include "support/SavedVariable.h"
#include "support/ScratchFolder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

using namespace Vemar::Demo;
using Vemar::DataStorage::TileDataAllocator;

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

TEST(TileRoom, PastTheStoresMemoryTheSwapFilesFolderMustHoldWhatMayGoThere)
{
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    EXPECT_EQ(TileRoomProblem(kMiB), "");
    ASSERT_NE(PrepareSwapFile(), "");
    // Past the 32 MiB in memory: room the folder has, and room no folder has.
    EXPECT_EQ(TileRoomProblem(64 * kMiB), "");
    const std::string problem = TileRoomProblem(uint64_t(1) << 60);
    const std::string start = "no room for the swap files in " + Vemar::Platform::tempFolder() + ": ";
    const std::string parts = " MiB needed (the image store keeps 32 MiB of tiles in memory, the rest there; 64 MiB "
                              "to spare), ";
    EXPECT_EQ(problem.rfind(start, 0), 0u) << problem;
    EXPECT_NE(problem.find(parts), std::string::npos) << problem;
    EXPECT_EQ(problem.compare(problem.size() - 5, 5, " free"), 0) << problem;
}

// Before Tendril starts: its swap file and the demo's share the folder, and both are counted. A
// document whose tiles fit Tendril's memory twice over needs no swap room there. Before the image
// is read, the tiles its header claims are counted the same way, the demo's swap file taking all
// of them. A share of nothing is said as tiles kept in memory, not as "0 MiB".
TEST(TileRoom, BeforeTheRunTheFolderMustHoldBothSwapFiles)
{
    ASSERT_NE(PrepareSwapFile(), "");
    EXPECT_EQ(RunRoomProblem(), "");
    EXPECT_EQ(RunRoomProblem(64 * kMiB), "");
    EXPECT_EQ(ImageRoomProblem(0), "") << "no claim";
    EXPECT_EQ(ImageRoomProblem(64 * kMiB), "");
    const struct
    {
        const char* what;
        std::string problem;
        const char* parts; // what makes up the need
    } cases[] = {
        // The demo holds no tile in memory here: Tendril's two copies alone.
        {"the run", RunRoomProblem(uint64_t(1) << 50),
            " MiB needed (Tendril's 2147483648 MiB (the demo keeps its tiles in memory), 64 MiB to spare), "},
        {"the header's claim", ImageRoomProblem(uint64_t(1) << 50),
            " MiB needed (Tendril's 2147483648 MiB, the demo's 1073741824 MiB, 64 MiB to spare), "},
    };
    const std::string start = "no room for the swap files in " + Vemar::Platform::tempFolder() + ": ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.problem.rfind(start, 0), 0u) << c.problem;
        EXPECT_NE(c.problem.find(c.parts), std::string::npos) << c.problem;
        EXPECT_EQ(c.problem.find(" 0 MiB"), std::string::npos) << c.problem;
        EXPECT_EQ(c.problem.compare(c.problem.size() - 5, 5, " free"), 0) << c.problem;
        EXPECT_EQ(c.problem.find("the image does not fit"), std::string::npos)
            << "a full folder is not memory that ran out";
    }
}

// A swap folder in a memory file system takes the memory the tile budget reckons with, a group's or,
// without a group's limit, the system's free memory: what that leaves beside the part kept for
// buffers and the tiles still to be kept in memory is its room, when that is less than the folder's.
// On a disk, or with the room not known, the folder's own room stands.
TEST(TileRoom, ASwapFolderInMemoryHasTheRoomTheGroupLeaves)
{
    using Vemar::Platform::MemoryRoom;
    const MemoryRoom group{
        600 * int64_t(kMiB), "the memory limit of control group /job (memory.max)", 1024 * int64_t(kMiB)};
    const MemoryRoom system{600 * int64_t(kMiB), "the system's free memory (MemAvailable)", 0};
    const struct
    {
        const char* what;
        const char* fileSystem;
        std::optional<MemoryRoom> room;
        uint64_t keptInMemory;
        uint64_t usable;
    } cases[] = {
        {"on a disk", "", group, 100 * kMiB, 2048 * kMiB},
        // A desktop's tmpfs /tmp: the system's free memory is the room.
        {"in memory, no group", "tmpfs", system, 100 * kMiB, 372 * kMiB},
        {"in memory, the room not known", "tmpfs", std::nullopt, 100 * kMiB, 2048 * kMiB},
        // 600 - 128 kept for buffers - 100 of tiles yet to come.
        {"in memory inside the group", "tmpfs", group, 100 * kMiB, 372 * kMiB},
        {"ramfs inside the group", "ramfs", group, 100 * kMiB, 372 * kMiB},
        {"in memory, the group full", "tmpfs", group, 600 * kMiB, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SwapFolderRoom(2048 * kMiB, c.fileSystem, c.room, c.keptInMemory), c.usable);
    }
    // A small folder in memory has no more than its own room.
    EXPECT_EQ(SwapFolderRoom(4 * kMiB, "tmpfs", group, 100 * kMiB), 4 * kMiB);
}

// The same with a real group and a real tmpfs: the test's process in a group of 512 MiB, its swap
// file in /dev/shm, which has gigabytes free. Past the store's memory, what the group leaves is
// room enough for a little, not for 1 GiB; the refusal says why: the folder is in memory, and the
// group's limit. Skipped where no group can be made or /dev/shm is no tmpfs.
TEST(TileRoom, ASwapFolderInMemoryInsideTheGroupIsCountedInTheGroupsRoom)
{
    if (Vemar::Platform::memoryFileSystemOf("/dev/shm") != "tmpfs")
        GTEST_SKIP() << "/dev/shm is no tmpfs here";
    Vemar::Testing::MemoryGroup group(512 * int64_t(kMiB));
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    if (!group.join())
        GTEST_SKIP() << "the test's process cannot join a memory group";
    const std::string folder = "/dev/shm/vemar-tile-room-" + std::to_string(::getpid());
    std::filesystem::create_directory(folder);
    const Vemar::Testing::SavedVariable saved("TMPDIR");
    setenv("TMPDIR", folder.c_str(), 1);
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    ASSERT_NE(PrepareSwapFile(), "");

    EXPECT_EQ(TileRoomProblem(64 * kMiB), "");
    const std::string problem = TileRoomProblem(1024 * kMiB);
    const std::string start = "no room for the swap files in " + folder + ": 1088 MiB needed (";
    const std::string why = " MiB free, but the folder is a memory file system (tmpfs), whose files count against "
                            "the memory limit of control group ";
    EXPECT_EQ(problem.rfind(start, 0), 0u) << problem;
    EXPECT_NE(problem.find(why), std::string::npos) << problem;
    EXPECT_NE(problem.find(", 512 MiB, which leaves them "), std::string::npos) << problem;
    EXPECT_EQ(ImageSwapInMemory(16 * kMiB), 0u) << "tiles that stay in memory";
    EXPECT_GT(ImageSwapInMemory(1024 * kMiB), 1024 * kMiB);
    std::filesystem::remove_all(folder);
}

// The same without a memory group's limit, as on a desktop whose /tmp is a tmpfs: the swap folder a
// tmpfs of its own, larger than the system's memory, in a mount namespace of the test's process.
// Tiles of all the memory the system has free do not fit there, though the folder's own room would
// take them; the refusal says why, and the demo's memory held ahead while an image of that size is
// read leaves its swap files' room. Skipped where the process may not mount a file system, or a
// group's limit bounds it (the case above).
TEST(TileRoom, ASwapFolderInMemoryWithoutAGroupLimitIsCountedInTheSystemsFreeMemory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    if (::unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no mount namespace of the test's own: " << std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "the mounts cannot be made private: " << std::strerror(errno);
    const std::optional<Vemar::Platform::MemoryRoom> room = Vemar::Platform::memoryRoom();
    ASSERT_TRUE(room.has_value());
    if (room->groupLimitBytes > 0)
        GTEST_SKIP() << "the process's memory is bound by " << room->boundBy;
    // More than the system has free, whatever the other processes take or give back between two
    // readings: past all the memory the machine has.
    const uint64_t tiles
        = std::max(uint64_t(room->bytes), uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE)))
        + 1024 * kMiB;
    const std::string folder = ::testing::TempDir() + "vemar-tile-room-tmpfs-" + std::to_string(::getpid());
    std::filesystem::create_directory(folder);
    const std::string size = "size=" + std::to_string(8 * tiles);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        std::filesystem::remove(folder);
        GTEST_SKIP() << "no tmpfs can be mounted: " << std::strerror(errno);
    }
    const Vemar::Testing::SavedVariable saved("TMPDIR");
    setenv("TMPDIR", folder.c_str(), 1);
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    ASSERT_NE(PrepareSwapFile(), "");

    EXPECT_EQ(TileRoomProblem(64 * kMiB), "");
    const std::string why = " MiB free, but the folder is a memory file system (tmpfs), whose files count against "
                            "the system's free memory (MemAvailable), ";
    for (const std::string& problem : {TileRoomProblem(tiles), ImageRoomProblem(tiles)}) {
        EXPECT_EQ(problem.rfind("no room for the swap files in " + folder + ": ", 0), 0u) << problem;
        EXPECT_NE(problem.find(why), std::string::npos) << problem;
        EXPECT_NE(problem.find(" MiB kept for buffers"), std::string::npos) << problem;
    }
    EXPECT_GT(ImageSwapInMemory(tiles), tiles);
    ::umount2(folder.c_str(), MNT_DETACH);
    std::filesystem::remove(folder);
}

// A reader that meets no room says why, in the reader's words for memory that ran out.
TEST(TileRoom, WithoutASwapFileAnImageLargerThanTheStoresMemoryIsRefused)
{
    const std::string image = Vemar::Testing::ScratchFolder::path() + "tile-room-noise.png";
    QImage noise(4096, 3072, QImage::Format_RGB32);
    std::mt19937 random(5);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random() | 0xFF000000u);
    ASSERT_TRUE(noise.save(QString::fromStdString(image)));

    const Vemar::Testing::SavedVariable saved("TMPDIR");
    setenv("TMPDIR", (Vemar::Testing::ScratchFolder::path() + "no-such-folder-for-a-swap-file").c_str(), 1);
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    EXPECT_EQ(PrepareSwapFile(), "");
    const std::string refusal = "the image does not fit in this machine's memory: the image store keeps 32 MiB of "
                                "tiles in memory, and no swap file could be made for the rest";
    EXPECT_EQ(TileRoomProblem(64 * kMiB), refusal);
    // 36 MiB of noise, whose tiles are all different.
    std::string error;
    EXPECT_FALSE(ReadImage(QString::fromStdString(image), {}, error));
    EXPECT_EQ(error, refusal);
    std::remove(image.c_str());
}

} // namespace
