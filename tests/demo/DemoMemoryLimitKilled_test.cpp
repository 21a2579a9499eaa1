// What a kill for memory in a real memory limit leaves (a control group of the test's own below the
// process's group, as a container puts the demo and Tendril in one): a Tendril the kernel killed is
// told with the group's limit, and the swap file of a demo killed in the group, left in its memory,
// goes before the next run measures its room. Skipped, with the reason, where no group can be made
// (not root, a read-only /sys/fs/cgroup, no memory controller).

#include "demo/DemoInMemoryGroup.h"
#include "demo/DemoRun.h"
#include "demo/MemoryGroup.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using Vemar::Testing::MemoryGroup;
using Vemar::Testing::NoiseImage;
using Vemar::Testing::writeText;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

using DemoMemoryLimit = Vemar::Testing::DemoInMemoryGroup;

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
