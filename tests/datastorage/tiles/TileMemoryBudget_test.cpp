// How much tile data a process keeps in memory: its share of the room the system and its control
// groups leave it, read from systems laid out in a folder of the test's, within the store's 32 to
// 1536 blocks; the two processes of a run together inside that room.

#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileMemoryBudget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Vemar;
using namespace Vemar::DataStorage;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;
constexpr const char* kV2Mount = "30 20 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
constexpr const char* kV1Mount = "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

std::string meminfo(int64_t availableMiB)
{
    return "MemTotal:       24000000 kB\nMemFree:         1000 kB\nMemAvailable:   "
        + std::to_string(availableMiB * 1024) + " kB\n";
}

std::string bytes(int64_t mib)
{
    return std::to_string(mib * MiB) + "\n";
}

struct BudgetCase
{
    const char* name;
    std::string cgroup; // /proc/self/cgroup; empty: none
    std::string mountinfo;
    int64_t availableMiB;
    std::vector<std::pair<std::string, std::string>> files; // under the system's root
    int32_t tendrilBlocks;
    int32_t senderBlocks;
};

const BudgetCase kBudgetCases[] = {
    {"a large machine: the store's own budget", "", "", 20000, {}, 1536, 1536},
    {"free memory alone", "", "", 600, {}, 236, 157},
    // Room 974 MiB: Tendril half of 846, the sender a third.
    {"v1, 1 GiB", "4:memory:/job\n", kV1Mount, 20000,
        {{"sys/fs/cgroup/memory/job/memory.limit_in_bytes", bytes(1024)},
            {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", bytes(50)},
            {"sys/fs/cgroup/memory/job/memory.stat", "total_inactive_file 0\n"}},
        423, 282},
    {"v2, 512 MiB", "0::/app\n", kV2Mount, 20000,
        {{"sys/fs/cgroup/app/memory.max", bytes(512)}, {"sys/fs/cgroup/app/memory.current", bytes(40)}}, 172, 114},
    // The parent's limit binds: room 512 MiB.
    {"v1, the parent's limit", "4:memory:/app/job\n", kV1Mount, 20000,
        {{"sys/fs/cgroup/memory/app/job/memory.limit_in_bytes", bytes(2048)},
            {"sys/fs/cgroup/memory/app/job/memory.usage_in_bytes", bytes(10)},
            {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", bytes(768)},
            {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", bytes(256)}},
        192, 128},
    // 1000 MiB in use of 1 GiB, 900 of it page cache the kernel takes back first: room 924 MiB.
    {"v2, inactive page cache", "0::/app\n", kV2Mount, 20000,
        {{"sys/fs/cgroup/app/memory.max", bytes(1024)}, {"sys/fs/cgroup/app/memory.current", bytes(1000)},
            {"sys/fs/cgroup/app/memory.stat", "anon 104857600\nactive_file 0\ninactive_file 943718400\n"}},
        398, 265},
    // A group outside the namespace's root: the mount point's limit (2 GiB), not one above it.
    {"v2, a group outside the namespace's root", "0::/../../x\n", kV2Mount, 20000,
        {{"memory.max", bytes(100)}, {"x/memory.max", bytes(100)}, {"sys/fs/cgroup/memory.max", bytes(2048)},
            {"sys/fs/cgroup/memory.current", bytes(0)}},
        960, 640},
    // Less room than the part kept: the store's least.
    {"v2, nearly full", "0::/app\n", kV2Mount, 20000,
        {{"sys/fs/cgroup/app/memory.max", bytes(128)}, {"sys/fs/cgroup/app/memory.current", bytes(100)}}, 32, 32},
};

class TileMemoryBudgetTest : public ::testing::Test
{
protected:
    void TearDown() override { std::filesystem::remove_all(base_); }

    // Lays out the case's system; its root.
    const std::string& layOut(const BudgetCase& c)
    {
        std::filesystem::remove_all(base_);
        std::vector<std::pair<std::string, std::string>> files = c.files;
        files.emplace_back("proc/meminfo", meminfo(c.availableMiB));
        if (!c.cgroup.empty()) {
            files.emplace_back("proc/self/cgroup", c.cgroup);
            files.emplace_back("proc/self/mountinfo", c.mountinfo);
        }
        for (const auto& [name, text] : files) {
            const std::filesystem::path file = std::filesystem::path(base_) / name;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << text;
        }
        return base_;
    }

private:
    std::string base_ = ::testing::TempDir() + "vemar-tile-budget-" + std::to_string(::getpid());
};

TEST_F(TileMemoryBudgetTest, EachProcessTakesItsShareOfTheRoomWithinTheStoresBounds)
{
    for (const BudgetCase& c : kBudgetCases) {
        SCOPED_TRACE(c.name);
        const std::optional<Platform::MemoryRoom> room = Platform::memoryRoom(layOut(c));
        ASSERT_TRUE(room);
        const TileMemoryBudget tendril = tileMemoryBudget(room, kFilterProcessTileShare);
        const TileMemoryBudget sender = tileMemoryBudget(room, kDocumentSenderTileShare);
        EXPECT_EQ(tendril.blocks, c.tendrilBlocks);
        EXPECT_EQ(sender.blocks, c.senderBlocks);
        EXPECT_EQ(tendril.bounded, c.tendrilBlocks < TileDataAllocator::MaxBlockLimit);
        // The line says the figure, the room and what sets it.
        EXPECT_EQ(tendril.text.rfind("Tile memory: up to " + std::to_string(c.tendrilBlocks) + " MiB in memory", 0), 0u)
            << tendril.text;
        if (tendril.bounded)
            EXPECT_NE(tendril.text.find("bound by " + room->boundBy), std::string::npos) << tendril.text;
    }
}

TEST_F(TileMemoryBudgetTest, TheLineNamesTheShareTheRoomAndTheGroupsLimit)
{
    const BudgetCase& c = kBudgetCases[3];
    const TileMemoryBudget tendril = tileMemoryBudget(Platform::memoryRoom(layOut(c)), kFilterProcessTileShare);
    EXPECT_EQ(tendril.text,
        "Tile memory: up to 172 MiB in memory, the rest in the swap file (half of the 472 MiB this process may "
        "still take, less 128 MiB kept for buffers; bound by the memory limit of control group /sys/fs/cgroup/app "
        "(memory.max), 512 MiB)");
}

TEST_F(TileMemoryBudgetTest, WithoutAKnownRoomTheStoreKeepsItsOwnBudget)
{
    const TileMemoryBudget budget = tileMemoryBudget(std::nullopt, kFilterProcessTileShare);
    EXPECT_EQ(budget.blocks, TileDataAllocator::MaxBlockLimit);
    EXPECT_FALSE(budget.bounded);
}

// The sender starts first and takes its share; Tendril starts once the sender's tiles are in memory
// and takes its share of what is left. Together, with the part kept for buffers, they stay within
// the room wherever the room is more than the store's least for each (3 x 32 MiB beside the part
// kept).
TEST_F(TileMemoryBudgetTest, BothProcessesTogetherStayInsideTheRoom)
{
    for (const int64_t roomMiB : {224, 256, 300, 384, 512, 700, 1024, 1536, 3000, 4096, 8192, 65536}) {
        SCOPED_TRACE(roomMiB);
        const Platform::MemoryRoom room{roomMiB * MiB, "a room", 0};
        const TileMemoryBudget sender = tileMemoryBudget(room, kDocumentSenderTileShare);
        const Platform::MemoryRoom left{room.bytes - sender.blocks * MiB, "what the sender left", 0};
        const TileMemoryBudget tendril = tileMemoryBudget(left, kFilterProcessTileShare);
        EXPECT_LE((sender.blocks + tendril.blocks) * MiB + kTileBudgetKeptBytes, room.bytes);
        EXPECT_GE(sender.blocks, TileDataAllocator::MinBlockLimit);
        EXPECT_GE(tendril.blocks, TileDataAllocator::MinBlockLimit);
    }
}

// Applied, the budget is the allocator's block limit.
TEST_F(TileMemoryBudgetTest, TheBudgetBecomesTheBlockLimit)
{
    struct LimitBack
    {
        ~LimitBack() { TileDataAllocator::setBlockLimit(TileDataAllocator::MaxBlockLimit); }
    } back;
    const TileMemoryBudget budget = applyTileMemoryBudget(kFilterProcessTileShare, layOut(kBudgetCases[3]));
    EXPECT_EQ(budget.blocks, 172);
    EXPECT_EQ(TileDataAllocator::blockLimit(), 172);
}

} // namespace
