// What the system says of its memory: the kernel's free memory, and the room under the memory
// limits of the process's control groups, read from a system laid out in a folder of the test's.

#include "platform/SystemMemory.h"
#include "support/InChild.h"
#include "support/MappedBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Vemar;

namespace {

// The room that a child's address-space limit leaves above what it has mapped.
constexpr int64_t kRoom = int64_t(64) << 20;

TEST(SystemMemory, TheMemoryFreeLiesWithinThePhysicalMemory)
{
    const std::optional<int64_t> available = Platform::availableMemoryBytes();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0);
    EXPECT_LE(*available, int64_t(::sysconf(_SC_PHYS_PAGES)) * int64_t(::sysconf(_SC_PAGESIZE)));
}

// The free memory moves between two reads: the room is held to the physical memory.
TEST(SystemMemory, TheRoomOfThisProcessLiesWithinThePhysicalMemory)
{
    const std::optional<Platform::MemoryRoom> room = Platform::memoryRoom();
    ASSERT_TRUE(room);
    EXPECT_GE(room->bytes, 0);
    EXPECT_LE(room->bytes, int64_t(::sysconf(_SC_PHYS_PAGES)) * int64_t(::sysconf(_SC_PAGESIZE)));
}

// prlimit --as sets a limit past which every new mapping fails: it is said with what the process
// has mapped, and nothing is said without one. In a child, whose limit goes with it.
TEST(SystemMemory, AnAddressSpaceLimitIsSaidWithWhatIsMapped)
{
    EXPECT_TRUE(Testing::inChild([] {
        rlimit limit{};
        const int64_t mapped = Testing::mappedBytes();
        bool right = ::getrlimit(RLIMIT_AS, &limit) == 0 && mapped > 0;
        if (limit.rlim_max == RLIM_INFINITY) {
            limit.rlim_cur = RLIM_INFINITY;
            right = right && ::setrlimit(RLIMIT_AS, &limit) == 0 && !Platform::addressSpaceRoom();
        }
        right = right && Testing::limitAddressSpace(mapped, kRoom);
        const std::optional<Platform::AddressSpaceRoom> room = Platform::addressSpaceRoom();
        return right && room && room->limitBytes == mapped + kRoom && room->mappedBytes >= mapped
            && room->mappedBytes < room->limitBytes;
    }));
}

// The line a process logs when memory ran out gives the figures that bound its memory: under an
// address-space limit the limit and what is mapped, else the memory it may still take and what
// bounds that; a buffer too small for them keeps the words' start. In a child, whose limit
// goes with it.
TEST(SystemMemory, MemoryThatRanOutIsSaidWithWhatBoundsIt)
{
    char text[512];
    Platform::memoryRanOutText("the system gave no more memory", text, sizeof text);
    const std::string unlimited = text;
    if (!Platform::addressSpaceRoom()) {
        EXPECT_EQ(unlimited.rfind("the system gave no more memory: ", 0), 0u) << unlimited;
        EXPECT_NE(unlimited.find(" MiB left to this process, bound by "), std::string::npos) << unlimited;
    }
    char small[16];
    Platform::memoryRanOutText("the system gave no more memory", small, sizeof small);
    EXPECT_EQ(std::string(small), "the system gave");
    EXPECT_TRUE(Testing::inChild([&text] {
        const int64_t mapped = Testing::mappedBytes();
        const bool right = Testing::limitAddressSpace(mapped, kRoom);
        Platform::memoryRanOutText("the system gave no more memory", text, sizeof text);
        const std::string said = text;
        const std::string start = "the system gave no more memory: past this process's address-space limit "
                                  "(RLIMIT_AS), "
            + std::to_string((mapped + kRoom + (int64_t(1) << 19)) >> 20) + " MiB, of which ";
        return right && said.rfind(start, 0) == 0 && said.size() > start.size() + 14
            && said.compare(said.size() - 14, 14, " MiB is mapped") == 0;
    }));
}

constexpr const char* kMeminfo = "MemTotal:       24000000 kB\nMemFree:         1000 kB\nMemAvailable:   20000000 kB\n";
constexpr const char* kV2Mount = "30 20 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
constexpr const char* kV1Mount = "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

struct RoomCase
{
    const char* name;
    std::string cgroup; // /proc/self/cgroup
    std::string mountinfo;
    std::vector<std::pair<std::string, std::string>> files; // under the system's root
    int64_t bytes;
    const char* boundBy;
};

const RoomCase kRoomCases[] = {
    {"no groups", "", "", {}, int64_t(20000000) * 1024, "the system's free memory (MemAvailable)"},
    // The job's own group has no limit; the one above it has, and most of it is in use.
    {"v2, the parent's limit", "0::/app/job\n", std::string("22 1 8:1 / / rw - ext4 /dev/sda rw\n") + kV2Mount,
        {{"sys/fs/cgroup/app/job/memory.max", "max\n"}, {"sys/fs/cgroup/app/job/memory.current", "100000000\n"},
            {"sys/fs/cgroup/app/memory.max", "1000000000\n"}, {"sys/fs/cgroup/app/memory.current", "600000000\n"}},
        400000000, "the memory limit of control group /sys/fs/cgroup/app (memory.max)"},
    {"v2, the nearer bound", "0::/app/job\n", kV2Mount,
        {{"sys/fs/cgroup/app/job/memory.max", "300000000\n"}, {"sys/fs/cgroup/app/job/memory.current", "100000000\n"},
            {"sys/fs/cgroup/app/memory.max", "1000000000\n"}, {"sys/fs/cgroup/app/memory.current", "600000000\n"}},
        200000000, "the memory limit of control group /sys/fs/cgroup/app/job (memory.max)"},
    // A container's namespace: the group is the mount's root, seen as /.
    {"v2 in a namespace", "0::/\n", kV2Mount,
        {{"sys/fs/cgroup/memory.max", "536870912\n"}, {"sys/fs/cgroup/memory.current", "36870912\n"}}, 500000000,
        "the memory limit of control group /sys/fs/cgroup (memory.max)"},
    // A mount whose root is the process's group, as a container without a namespace sees it.
    {"v2 mounted at the group", "0::/docker/abc\n", "30 20 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
        {{"sys/fs/cgroup/memory.max", "1000000\n"}, {"sys/fs/cgroup/memory.current", "2000000\n"}}, 0,
        "the memory limit of control group /sys/fs/cgroup (memory.max)"},
    {"v1", "9:pids:/\n4:memory:/process_api/5bc0\n0::/\n", kV1Mount,
        {{"sys/fs/cgroup/memory/process_api/5bc0/memory.limit_in_bytes", "9223372036854771712\n"},
            {"sys/fs/cgroup/memory/process_api/5bc0/memory.usage_in_bytes", "729116672\n"},
            {"sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", "2147483648\n"},
            {"sys/fs/cgroup/memory/process_api/memory.usage_in_bytes", "1073741824\n"},
            {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
        1073741824, "the memory limit of control group /sys/fs/cgroup/memory/process_api (memory.limit_in_bytes)"},
    // The v1 memory controller mounted with others, its group's limit above what the system has free.
    {"v1, a limit above the free memory", "5:cpu,memory:/big\n",
        "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,cpu,memory\n",
        {{"sys/fs/cgroup/memory/big/memory.limit_in_bytes", "64000000000\n"},
            {"sys/fs/cgroup/memory/big/memory.usage_in_bytes", "1000\n"}},
        int64_t(20000000) * 1024, "the system's free memory (MemAvailable)"},
    // Page cache the kernel takes back before it kills is room: 950 MB in use, 850 MB of it inactive
    // file pages, leave 900 MB of 1 GB.
    {"v2, inactive page cache is room", "0::/app\n", kV2Mount,
        {{"sys/fs/cgroup/app/memory.max", "1000000000\n"}, {"sys/fs/cgroup/app/memory.current", "950000000\n"},
            {"sys/fs/cgroup/app/memory.stat",
                "anon 90000000\nfile 860000000\nactive_anon 0\ninactive_anon 90000000\nactive_file 10000000\n"
                "inactive_file 850000000\n"}},
        900000000, "the memory limit of control group /sys/fs/cgroup/app (memory.max)"},
    // v1 counts the group's own pages and, under total_, those of the groups below it as its use does.
    {"v1, inactive page cache is room", "4:memory:/job\n", kV1Mount,
        {{"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1073741824\n"},
            {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1000000000\n"},
            {"sys/fs/cgroup/memory/job/memory.stat",
                "cache 5000\ninactive_file 4000\nactive_file 1000\ntotal_cache 900000000\n"
                "total_active_file 100000000\ntotal_inactive_file 800000000\n"}},
        873741824, "the memory limit of control group /sys/fs/cgroup/memory/job (memory.limit_in_bytes)"},
    // What the kernel shows for a group outside the namespace's root climbs out of the mount: only
    // the mount point is read, never the folders above it.
    {"v2, a group outside the namespace's root", "0::/../../x\n", kV2Mount,
        {{"memory.max", "1000\n"}, {"x/memory.max", "1000\n"}, {"sys/memory.max", "1000\n"},
            {"sys/fs/cgroup/memory.max", "3000000000\n"}, {"sys/fs/cgroup/memory.current", "1000000000\n"}},
        2000000000, "the memory limit of control group /sys/fs/cgroup (memory.max)"},
    {"v1, a group outside the namespace's root", "4:memory:/../x\n", kV1Mount,
        {{"sys/fs/cgroup/memory.limit_in_bytes", "1000\n"}, {"sys/fs/cgroup/x/memory.limit_in_bytes", "1000\n"}},
        int64_t(20000000) * 1024, "the system's free memory (MemAvailable)"},
};

// Lays out the files of a system under base (emptied first).
void layOut(const std::string& base, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::filesystem::remove_all(base);
    for (const auto& [name, text] : files) {
        const std::filesystem::path file = std::filesystem::path(base) / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
}

TEST(SystemMemory, TheRoomIsTheLeastOfTheFreeMemoryAndEveryGroupsLimitLessItsUse)
{
    const std::string base = ::testing::TempDir() + "vemar-memory-room-" + std::to_string(::getpid());
    for (const RoomCase& c : kRoomCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> files = c.files;
        files.emplace_back("proc/meminfo", kMeminfo);
        if (!c.cgroup.empty()) {
            files.emplace_back("proc/self/cgroup", c.cgroup);
            files.emplace_back("proc/self/mountinfo", c.mountinfo);
        }
        layOut(base, files);
        const std::optional<Platform::MemoryRoom> room = Platform::memoryRoom(base);
        ASSERT_TRUE(room);
        EXPECT_EQ(room->bytes, c.bytes);
        EXPECT_EQ(room->boundBy, c.boundBy);
    }
    std::filesystem::remove_all(base);
}

// A kill for lack of memory is told by the count of a group the process belongs to, with the
// least limit among the groups whose count rose.
struct KillCase
{
    const char* name;
    std::string cgroup;
    std::string mountinfo;
    std::vector<std::pair<std::string, std::string>> before;
    std::vector<std::pair<std::string, std::string>> after; // files that changed
    std::optional<int64_t> limit;
};

const KillCase kKillCases[] = {
    {"v2, none", "0::/app/job\n", kV2Mount,
        {{"sys/fs/cgroup/app/job/memory.events", "low 0\nhigh 0\nmax 3\noom 1\noom_kill 1\n"},
            {"sys/fs/cgroup/app/job/memory.max", "536870912\n"}},
        {}, std::nullopt},
    {"v2, the job's group", "0::/app/job\n", kV2Mount,
        {{"sys/fs/cgroup/app/job/memory.events", "low 0\nhigh 0\nmax 3\noom 1\noom_kill 1\n"},
            {"sys/fs/cgroup/app/job/memory.max", "536870912\n"},
            {"sys/fs/cgroup/app/memory.events", "oom 1\noom_kill 1\n"},
            {"sys/fs/cgroup/app/memory.max", "1073741824\n"}},
        {{"sys/fs/cgroup/app/job/memory.events", "low 0\nhigh 0\nmax 9\noom 2\noom_kill 2\n"},
            {"sys/fs/cgroup/app/memory.events", "oom 2\noom_kill 2\n"}},
        536870912},
    // oom_kill_disable and under_oom come first; the kernel's global killer counts in the group too.
    {"v1, no limit", "4:memory:/job\n", kV1Mount,
        {{"sys/fs/cgroup/memory/job/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 0\n"},
            {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n"}},
        {{"sys/fs/cgroup/memory/job/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 1\n"}}, 0},
    {"v1, the parent's limit", "4:memory:/app/job\n", kV1Mount,
        {{"sys/fs/cgroup/memory/app/job/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 0\n"},
            {"sys/fs/cgroup/memory/app/job/memory.limit_in_bytes", "9223372036854771712\n"},
            {"sys/fs/cgroup/memory/app/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 4\n"},
            {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "1073741824\n"}},
        {{"sys/fs/cgroup/memory/app/job/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 1\n"},
            {"sys/fs/cgroup/memory/app/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 5\n"}},
        1073741824},
};

TEST(SystemMemory, AKillForLackOfMemoryIsToldByTheGroupsCount)
{
    const std::string base = ::testing::TempDir() + "vemar-memory-kills-" + std::to_string(::getpid());
    for (const KillCase& c : kKillCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> files = c.before;
        files.emplace_back("proc/self/cgroup", c.cgroup);
        files.emplace_back("proc/self/mountinfo", c.mountinfo);
        layOut(base, files);
        const std::vector<Platform::GroupMemoryKills> before = Platform::memoryKills(base);
        EXPECT_FALSE(before.empty());
        for (const auto& [name, text] : c.after)
            std::ofstream(std::filesystem::path(base) / name) << text;
        EXPECT_EQ(Platform::killedForMemoryUnder(before, Platform::memoryKills(base)), c.limit);
    }
    std::filesystem::remove_all(base);
}

} // namespace
