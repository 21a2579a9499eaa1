#pragma once

#include "platform/SystemMemory.h"

#include <cstdint>
#include <optional>
#include <string>

// How much tile data a process keeps in memory before the least used tiles go to its swap file:
// the store's own budget (TileDataAllocator::MaxBlockLimit blocks), or less where the memory the
// process may still take is less (the system's free memory, or the limit of its control group, past
// which the kernel kills it without a word). Decided once at start-up, before any tile is stored,
// from the room at that moment. Any thread, though only start-up calls it.
//
// The rule: of the room, a fixed part is kept for what is not tiles (a decoder's buffers, the
// plug-in's buffers, the exchange, libraries); a process takes its share of the rest. A program
// that hands its document to Tendril starts first and takes a third; Tendril, which holds the
// document twice (its input and the filter's output), starts once the first program's tiles are in
// memory and takes half of what it then finds. Together they hold at most two thirds of the room
// less the part kept, which leaves each process's buffers room beside the tiles.

namespace Vemar::DataStorage {

struct TileMemoryShare
{
    int64_t parts = 1;
    int64_t of = 1;
    // Kept out of the room before the share is taken.
    int64_t keptBytes = 0;
};

constexpr int64_t kTileBudgetKeptBytes = int64_t(128) << 20;
// Tendril's.
constexpr TileMemoryShare kFilterProcessTileShare{1, 2, kTileBudgetKeptBytes};
// A program's that hands its document to Tendril (the demo, playing Tessaly).
constexpr TileMemoryShare kDocumentSenderTileShare{1, 3, kTileBudgetKeptBytes};

struct TileMemoryBudget
{
    int32_t blocks = 0;
    // Fewer blocks than the store's own budget: the room set it.
    bool bounded = false;
    // The room the budget was taken from (0 when it is not known).
    int64_t roomBytes = 0;
    // "Tile memory: up to 118 MiB in memory, the rest in the swap file (a third of the 482 MiB this
    // process may still take, less 128 MiB kept for buffers; bound by ...)".
    std::string text;
};

// The budget for a process that may still take room (nothing when it is not known), of 1 MiB
// blocks within TileDataAllocator's 32..1536.
TileMemoryBudget tileMemoryBudget(const std::optional<Platform::MemoryRoom>& room, const TileMemoryShare& share);

// The budget of this process's room now (root as for Platform::memoryRoom), set as the allocator's
// block limit. Call it before tiles are stored: a lower limit evicts what is over it.
TileMemoryBudget applyTileMemoryBudget(const TileMemoryShare& share, const std::string& root = {});

} // namespace Vemar::DataStorage
