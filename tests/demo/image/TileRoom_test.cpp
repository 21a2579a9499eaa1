// Room for the demo's images in its image store: within the store's memory there is room; past it
// the swap file's folder must be able to take what may go there, and when it cannot, or when no
// swap file could be made, the image is refused with a message that says so, not left to fail at a
// swap-file write. Each case runs in a process of its own: the swap file is made once a process.

#include "tools/demo/image/TileRoom.h"
#include "tools/demo/readers/ImageReader.h"

#include "datastorage/tiles/TileDataAllocator.h"
#include "platform/TempFolder.h"
#include "support/SavedVariable.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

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

// A reader that meets no room says why, in the reader's words for memory that ran out.
TEST(TileRoom, WithoutASwapFileAnImageLargerThanTheStoresMemoryIsRefused)
{
    const std::string image = ::testing::TempDir() + "tile-room-noise.png";
    QImage noise(4096, 3072, QImage::Format_RGB32);
    std::mt19937 random(5);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random() | 0xFF000000u);
    ASSERT_TRUE(noise.save(QString::fromStdString(image)));

    const Vemar::Testing::SavedVariable saved("TMPDIR");
    setenv("TMPDIR", (::testing::TempDir() + "no-such-folder-for-a-swap-file").c_str(), 1);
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
