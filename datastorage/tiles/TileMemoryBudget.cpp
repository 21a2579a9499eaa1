/*
 * Turns the memory a process may still take into a limit of tile blocks and a sentence that
 * explains it. tileMemoryBudget() only calculates and builds the text, so it can be given any
 * room; applyTileMemoryBudget() measures the real room and hands the result to the allocator. An
 * unknown room yields the full limit, not the least.
 */
#include "datastorage/tiles/TileMemoryBudget.h"

#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDataBlock.h"

#include <algorithm>

namespace Vemar::DataStorage {

namespace {

std::string mib(int64_t bytes)
{
    // Adding half a MiB before the shift rounds to the nearest: 1.5 MiB prints as 2 MiB.
    return std::to_string((bytes + (int64_t(1) << 19)) >> 20) + " MiB";
}

std::string shareText(const TileMemoryShare& share)
{
    if (share.parts == 1 && share.of == 2)
        return "half";
    if (share.parts == 1 && share.of == 3)
        return "a third";
    return std::to_string(share.parts) + "/" + std::to_string(share.of);
}

} // namespace

TileMemoryBudget tileMemoryBudget(const std::optional<Platform::MemoryRoom>& room, const TileMemoryShare& share)
{
    const int64_t block = int64_t(TileDataBlock::BlockBytes);
    TileMemoryBudget budget;
    budget.blocks = TileDataAllocator::MaxBlockLimit;
    if (!room) {
        budget.text = "Tile memory: up to " + mib(budget.blocks * block)
            + " in memory, the rest in the swap file (the memory this process may take is not known)";
        return budget;
    }
    budget.roomBytes = room->bytes;
    // A room below the kept part counts as 0, not as negative. With 1000 MiB, 128 kept and a share
    // of 1/2 this gives 436 MiB. share.of is the divisor and must not be 0.
    const int64_t shared = std::max<int64_t>(0, room->bytes - share.keptBytes) / share.of * share.parts;
    // Only whole blocks count, and the minimum holds even where the share is smaller.
    budget.blocks = int32_t(
        std::clamp<int64_t>(shared / block, TileDataAllocator::MinBlockLimit, TileDataAllocator::MaxBlockLimit));
    budget.bounded = budget.blocks < TileDataAllocator::MaxBlockLimit;
    std::string why = "the image store's own budget, within the " + mib(room->bytes) + " this process may still take";
    if (budget.bounded) {
        why = shareText(share) + " of the " + mib(room->bytes) + " this process may still take, less "
            + mib(share.keptBytes) + " kept for buffers; bound by " + room->boundBy;
        if (room->groupLimitBytes > 0)
            why += ", " + mib(room->groupLimitBytes);
        if (budget.blocks == TileDataAllocator::MinBlockLimit)
            why += "; the store's least";
    }
    budget.text
        = "Tile memory: up to " + mib(budget.blocks * block) + " in memory, the rest in the swap file (" + why + ")";
    return budget;
}

TileMemoryBudget applyTileMemoryBudget(const TileMemoryShare& share, const std::string& root)
{
    const TileMemoryBudget budget = tileMemoryBudget(Platform::memoryRoom(root), share);
    TileDataAllocator::setBlockLimit(budget.blocks);
    return budget;
}

} // namespace Vemar::DataStorage
