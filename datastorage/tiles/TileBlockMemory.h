#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The memory of tile blocks: 1 MiB pieces cut from regions of 64 MiB that are mapped at once.
// A large document fills thousands of new blocks, often from several threads; taken one mapping
// each, their first touches would queue on the process's mapping lock. A piece given back keeps
// its memory while few are spare (the next block is often made right after), else its memory goes
// back to the system and only the address range waits for reuse. Regions are never unmapped.
// Regions lie on large pages where the system offers them (see Platform::mapPages): filling a
// large document then costs a fault per large page, not one per small page.
//
// Process-wide, thread-safe, never destroyed (blocks of channels that outlive static destruction
// still give their pieces back).

namespace Vemar::DataStorage {

class TileBlockMemory
{
public:
    static constexpr std::size_t PieceBytes = std::size_t(1) << 20;
    static constexpr std::size_t RegionBytes = std::size_t(64) << 20;
    // Pieces given back that keep their memory for the next blocks.
    static constexpr int32_t ResidentSpares = 16;

    // A piece of PieceBytes, aligned on 4096 bytes, of undefined content; throws std::bad_alloc
    // when the system gives no more memory.
    static uint8_t* take();
    // Gives a piece from take() back.
    static void give(uint8_t* piece);

    // The address ranges that the next `pieces` pieces cut from regions will lie in, in the order
    // take() will cut them, their regions mapped now. Spare pieces, which take() hands out first,
    // are not counted. For making the memory present before it is filled (TileMemoryPrefault).
    struct Span
    {
        uint8_t* start;
        std::size_t bytes;
    };
    static std::vector<Span> lineUp(std::size_t pieces);

    // Pieces given back and not yet taken again, with and without their memory (tests).
    static int32_t residentSpareCount();
    static int32_t discardedSpareCount();
};

} // namespace Vemar::DataStorage
