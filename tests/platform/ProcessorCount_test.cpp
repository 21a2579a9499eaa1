#include "platform/ProcessorCount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace Vemar::Platform;

namespace {

// The count follows the affinity mask (here the calling thread's, narrowed to one processor and
// put back), not the machine's processors.
TEST(ProcessorCount, FollowsTheAffinityMask)
{
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_LE(usableProcessorCount(), CPU_COUNT(&original));
    EXPECT_GE(usableProcessorCount(), 1);

    int first = 0;
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usableProcessorCount(), 1);
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
}

// Control-group hierarchies laid out in a folder of the test's own: the mount table names folders
// below it, the quota files hold what a container's limits write there.
class CgroupQuota : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemar-cgroup-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            std::remove(it->c_str());
        std::remove(root_.c_str());
    }
    // Writes text to a file below the root, making its folders.
    void put(const std::string& relative, const std::string& text)
    {
        std::string path = root_;
        std::size_t from = 1;
        for (std::size_t slash; (slash = relative.find('/', from)) != std::string::npos; from = slash + 1) {
            path = root_ + relative.substr(0, slash);
            if (::mkdir(path.c_str(), 0700) == 0)
                made_.push_back(path);
        }
        std::ofstream(root_ + relative) << text;
        made_.push_back(root_ + relative);
    }
    // A mount table line for a hierarchy mounted at root_ + at.
    std::string mount(const std::string& hierarchyRoot, const std::string& at, const std::string& type,
        const std::string& options) const
    {
        return "40 31 0:37 " + hierarchyRoot + " " + root_ + at + " rw,relatime shared:9 - " + type + " " + type + " "
            + options + "\n";
    }
    std::string root_;
    std::vector<std::string> made_;
};

TEST_F(CgroupQuota, TheTightestQuotaOfTheGroupAndItsParentsCountsRoundedUp)
{
    const std::string mounts = mount("/", "/unified", "cgroup2", "rw");
    put("/unified/cpu.max", "max 100000\n");
    put("/unified/lab/cpu.max", "250000 100000\n");
    put("/unified/lab/job/cpu.max", "max 100000\n");
    EXPECT_EQ(cgroupProcessorLimit(mounts, "0::/lab/job\n"), 3);
    put("/unified/lab/job/cpu.max", "50000 100000\n");
    EXPECT_EQ(cgroupProcessorLimit(mounts, "0::/lab/job\n"), 1);
    // A group beside the limited one.
    EXPECT_EQ(cgroupProcessorLimit(mounts, "0::/other\n"), 0);
}

TEST_F(CgroupQuota, VersionOneQuotaOverPeriod)
{
    const std::string mounts
        = mount("/", "/cpu,cpuacct", "cgroup", "rw,cpu,cpuacct") + mount("/", "/memory", "cgroup", "rw,memory");
    put("/cpu,cpuacct/docker/box/cpu.cfs_quota_us", "150000\n");
    put("/cpu,cpuacct/docker/box/cpu.cfs_period_us", "100000\n");
    const std::string groups = "5:memory:/docker/box\n3:cpu,cpuacct:/docker/box\n";
    EXPECT_EQ(cgroupProcessorLimit(mounts, groups), 2);
    // -1 is no quota.
    put("/cpu,cpuacct/docker/box/cpu.cfs_quota_us", "-1\n");
    EXPECT_EQ(cgroupProcessorLimit(mounts, groups), 0);
}

// Inside a container the hierarchy's own group is mounted as its root: the group named in the
// process's list lies at or outside the mount's root, and the quota is read at the mount point.
TEST_F(CgroupQuota, AGroupMountedAsTheRootIsReadAtTheMountPoint)
{
    put("/cpu/cpu.cfs_quota_us", "400000\n");
    put("/cpu/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(cgroupProcessorLimit(mount("/docker/box", "/cpu", "cgroup", "rw,cpu"), "1:cpu:/docker/box\n"), 4);
    EXPECT_EQ(cgroupProcessorLimit(mount("/docker/box", "/cpu", "cgroup", "rw,cpu"), "1:cpu:/elsewhere\n"), 4);
    put("/unified/cpu.max", "100000 100000\n");
    EXPECT_EQ(cgroupProcessorLimit(mount("/", "/unified", "cgroup2", "rw"), "0::/\n"), 1);
}

TEST_F(CgroupQuota, BothHierarchiesTheSmallerCounts)
{
    const std::string mounts = mount("/", "/cpu", "cgroup", "rw,cpu") + mount("/", "/unified", "cgroup2", "rw");
    put("/cpu/job/cpu.cfs_quota_us", "600000\n");
    put("/cpu/job/cpu.cfs_period_us", "100000\n");
    put("/unified/job/cpu.max", "200000 100000\n");
    EXPECT_EQ(cgroupProcessorLimit(mounts, "1:cpu:/job\n0::/job\n"), 2);
}

// Quota texts beyond what any kernel writes, up to numbers past 64 bits, count without overflow:
// a quota larger than every count grants them all; text that is no number is no quota.
TEST_F(CgroupQuota, AnyQuotaTextCountsWithoutOverflow)
{
    constexpr int32_t all = INT32_MAX;
    const struct
    {
        const char* quota;
        const char* period;
        int32_t processors;
    } cases[] = {
        {"150000", "100000", 2},
        {"9223372036854775807", "100000", all},
        {"9223372036854775807", "9223372036854775807", 1},
        {"9223372036854775806", "9223372036854775807", 1},
        {"9223372036854775808", "100000", all},
        {"99999999999999999999999999999999", "1", all},
        {"100000", "99999999999999999999999999999999", 1},
        {"214748364700000", "100000", all},
        {"214748364600000", "100000", 2147483646},
        {"-9223372036854775808", "100000", 0},
        {"-99999999999999999999999", "100000", 0},
        {"100000", "0", 0},
        {"100000", "-1", 0},
        {"1e9", "100000", 0},
        {"12abc", "100000", 0},
        {"", "100000", 0},
    };
    const std::string mounts = mount("/", "/unified", "cgroup2", "rw") + mount("/", "/cpu", "cgroup", "rw,cpu");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.quota) + " over " + c.period);
        put("/unified/job/cpu.max", std::string(c.quota) + " " + c.period + "\n");
        EXPECT_EQ(cgroupProcessorLimit(mounts, "0::/job\n"), c.processors) << "version 2";
        put("/cpu/job/cpu.cfs_quota_us", std::string(c.quota) + "\n");
        put("/cpu/job/cpu.cfs_period_us", std::string(c.period) + "\n");
        EXPECT_EQ(cgroupProcessorLimit(mounts, "1:cpu:/job\n"), c.processors) << "version 1";
    }
}

TEST_F(CgroupQuota, NothingReadableIsNoQuota)
{
    put("/unified/job/cpu.max", "garbage\n");
    put("/cpu/job/cpu.cfs_quota_us", "100000\n"); // no period
    const std::string mounts = mount("/", "/unified", "cgroup2", "rw") + mount("/", "/cpu", "cgroup", "rw,cpu");
    EXPECT_EQ(cgroupProcessorLimit(mounts, "1:cpu:/job\n0::/job\n"), 0);
    EXPECT_EQ(cgroupProcessorLimit("", "0::/job\n"), 0);
    EXPECT_EQ(cgroupProcessorLimit(mounts, ""), 0);
    EXPECT_EQ(cgroupProcessorLimit("not a mount table\n- \n", "nonsense\n"), 0);
    // The cpu controller's hierarchy only: cpuacct alone carries no quota.
    EXPECT_EQ(cgroupProcessorLimit(mount("/", "/cpu", "cgroup", "rw,cpuacct"), "1:cpuacct:/job\n"), 0);
}

} // namespace
