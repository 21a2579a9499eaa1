#pragma once

#include <cstddef>
#include <cstdint>

// The memory of tile blocks: 1 MiB pieces cut from regions of 64 MiB that are mapped at once.
// A large document fills thousands of new blocks, often from several threads; taken one mapping
// each, their first touches would queue on the process's mapping lock. A piece given back keeps
// its memory while few are spare (the next block is often made right after), else its memory goes
// back to the system and only the address range waits for reuse (with the rest of its large page,
// see LargePageDiscards, so that the range comes again as large pages). Regions are never unmapped.
// Regions lie on large pages where the system offers them (see Platform::mapPages): filling a
// large document then costs a fault per large page, not one per small page.
//
// Pieces are cut from regions in one order, so the pieces to come can be named ahead of time by
// their place in it (their sequence number) and their memory made present before a block takes
// them (TileMemoryPrefault).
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
    // Pieces given back past those that keep their memory while the rest of their large page is
    // in use, at most.
    static constexpr int32_t WaitingSpares = 16;

    // A piece of PieceBytes, aligned on 4096 bytes, of undefined content; throws std::bad_alloc
    // when the system gives no more memory. A spare piece is handed out first, else the next one
    // is cut, once no touchAhead() is making its large page present (its first write would fault
    // the page beside the touch, and each would clear a large page of its own).
    static uint8_t* take();
    // Gives a piece from take() back.
    static void give(uint8_t* piece);

    // Pieces cut from regions so far: the sequence number of the next piece to be cut.
    static uint64_t cutCount();
    // The piece that will be cut as number `sequence`, its region mapped now (at most the regions
    // up to it); null when it has been cut already. Throws std::bad_alloc when a region cannot be
    // mapped. For making memory present before a block takes it.
    static uint8_t* pieceAhead(uint64_t sequence);
    // Makes the memory of the piece that will be cut as number `sequence` present, by a touch of
    // each of its pages that changes nothing (a piece on a large page that a piece was cut from
    // already needs nothing: the store's writes make it present). False when no region could be
    // mapped for it. Throws nothing.
    static bool touchAhead(uint64_t sequence) noexcept;
    // The number of the first piece past the large page that piece `sequence` lies on (sequence + 1
    // where pieces share no large page). The first touch of a large page makes all of it present,
    // and two threads that touch one at once each clear a large page of their own, of which the
    // system then throws one away: helpers that make memory present take the pieces of a large
    // page together.
    static uint64_t largePageEnd(uint64_t sequence);
    // The first piece a helper may make present while `cut` pieces are cut and a store fills the
    // last of them: the first of the large pages past the one that piece number `cut` lies on,
    // which the store is in or enters next (its first write there faults the page itself, so a
    // helper's touch meanwhile would clear a second one); `cut` itself where pieces share no large
    // page.
    static uint64_t firstPieceAhead(uint64_t cut);
    // Returns the memory of the pieces numbered first .. end - 1 that are not cut yet to the system
    // (they read as zeros once cut); pieces already cut are left alone.
    static void discardAhead(uint64_t first, uint64_t end);

    // Pieces given back and not yet taken again: kept, waiting for their large page, and without
    // their memory (tests).
    static int32_t residentSpareCount();
    static int32_t waitingSpareCount();
    static int32_t discardedSpareCount();
};

} // namespace Vemar::DataStorage
