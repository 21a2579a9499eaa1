// The demo and Tendril inside a real memory limit: a control group of the test's own below the
// process's group, as a container puts them in one. The image's tiles in both processes go past
// what the group lets them keep in memory, so they must go to the swap files rather than have the
// kernel kill either process without a word; and where the kernel still kills Tendril for memory,
// the demo says so with the group's limit. Skipped, with the reason, where no group can be made
// (not root, a read-only /sys/fs/cgroup, no memory controller).

#include "demo/DemoInMemoryGroup.h"
#include "demo/DemoRun.h"
#include "demo/MemoryGroup.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Vemar::Testing::DemoRun;
using Vemar::Testing::MemoryGroup;
using Vemar::Testing::NoiseImage;
using Vemar::Testing::writeText;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

using DemoMemoryLimit = Vemar::Testing::DemoInMemoryGroup;

// A noise image whose tiles the demo holds once and Tendril twice, more than the group lets both
// keep in memory together: the tiles past each one's budget go to the swap files, and the result is
// exact.
TEST_F(DemoMemoryLimit, AnImageLargerThanTheGroupsMemoryIsFilteredExactly)
{
    // 288 MB of RGB samples, 864 MB in both stores: past the group's 768 MiB before anything else
    // (the sanitizers' own memory, beside the program's, needs the rest).
    constexpr int kWidth = 12000, kHeight = 8000;
    const MemoryGroup group(768 * MiB);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    const QImage input = NoiseImage(kWidth, kHeight, 65);
    ASSERT_TRUE(input.save(QString::fromStdString(path("noise.png")), "PNG", 100));

    std::string output;
    const int code = finish(start(path("noise.png"), group.through()));
    output = printed();
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("Tile memory: up to "), std::string::npos) << output;
    EXPECT_NE(output.find("bound by the memory limit of control group "), std::string::npos) << output;

    const QImage result(QString::fromStdString(path("noise-filtered.png")));
    ASSERT_EQ(result.size(), input.size());
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(input.constScanLine(y));
        const QImage row = result.copy(0, y, kWidth, 1).convertToFormat(QImage::Format_RGB32);
        const auto* out = reinterpret_cast<const QRgb*>(row.constScanLine(0));
        for (int x = 0; x < kWidth; ++x)
            wrong += (out[x] & 0xFFFFFFu) != (~in[x] & 0xFFFFFFu);
    }
    EXPECT_EQ(wrong, 0);
}

// A Tendril the kernel kills for memory (a stand-in that takes memory until it is killed): the demo
// names the cause and the group's limit, not the signal alone.
TEST_F(DemoMemoryLimit, ATendrilKilledForMemoryIsToldWithTheGroupsLimit)
{
    const MemoryGroup group(256 * MiB);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    ASSERT_TRUE(NoiseImage(64, 64, 1).save(QString::fromStdString(path("small.png"))));
    const std::string greedy = images() + "/greedy-tendril";
    ASSERT_TRUE(writeText(greedy,
        "#!/bin/sh\necho 1000 > /proc/self/oom_score_adj\nexec awk 'BEGIN { s = \"x\"; while (1) s = s s }'\n"));
    ::chmod(greedy.c_str(), 0755);
    setenv("VEMAR_DEMO_TENDRIL", greedy.c_str(), 1);
    const int code = finish(start(path("small.png"), group.through()));
    unsetenv("VEMAR_DEMO_TENDRIL");
    const std::string output = printed();
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(
        output.find("demo failed: Tendril was stopped by the system for lack of memory (the control group's limit is "
                    "256 MiB)"),
        std::string::npos)
        << output;
}

// A swap file a killed demo left in a tmpfs keeps its memory in the group until it is removed: the
// next demo removes it before it measures the room its tiles may take, and so finds the group's
// memory free. Skipped where no group can be made or /dev/shm is no tmpfs.
TEST_F(DemoMemoryLimit, ASwapFileLeftInTheGroupsMemoryGoesBeforeTheRoomIsMeasured)
{
    const MemoryGroup group(512 * MiB);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    const Vemar::Testing::SwapFolderInMemory swap("vemar-demo-left");
    if (!swap.whyNot().empty())
        GTEST_SKIP() << swap.whyNot();
    // 200 MiB written in the group under the swap file name of a process that no longer runs.
    const std::string left = swap.path() + "/Vemar-7ffffff0.swap";
    std::vector<std::string> through = group.through();
    std::vector<std::string> arguments(through.begin() + 1, through.end());
    arguments.insert(arguments.end(), {"dd", "if=/dev/zero", "of=" + left, "bs=1M", "count=200", "status=none"});
    const auto wrote = Vemar::Platform::waitForExit(Vemar::Platform::spawnProcess(through.front(), arguments), 60000);
    ASSERT_EQ(wrote, std::optional<int>(0));
    ASSERT_EQ(std::filesystem::file_size(left), uint64_t(200 * MiB));

    const int code = finish(start(fixture("palette.png"), group.through()));
    const std::string output = printed();
    const bool leftThere = std::filesystem::exists(left);
    EXPECT_EQ(code, 0) << output;
    EXPECT_FALSE(leftThere);
    // "Tile memory: up to 127 MiB in memory, the rest in the swap file (a third of the 509 MiB this
    // process may still take, ...": the 200 MiB are not taken from it.
    const std::string mark = "a third of the ";
    const std::size_t at = output.find(mark);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_GT(std::stoll(output.substr(at + mark.size())), 400) << output;
}

} // namespace
