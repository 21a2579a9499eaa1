#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/tiles/TileBlockMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

// Makes the memory of tile pieces about to be filled present beforehand, on helper threads, while
// the caller goes on receiving what will fill them. New memory is dear on a virtual machine (its
// host may have taken back the pages the guest had freed), and a single thread filling tiles
// pays for every page itself; several threads make pages present side by side, in the order
// the pieces will be cut, so the filler mostly finds them ready. What it holds is never changed:
// a page the filler reaches first is simply there already.
//
// Only a hint: with no helpers, or where the system cannot populate pages, it does nothing.
// Pieces it made present and nobody took stay for the next blocks of the process.

namespace Vemar::DataStorage {

class TileMemoryPrefault
{
public:
    // Starts `helpers` threads on the next `pieces` pieces (no more than the blocks the tile
    // memory may still make).
    TileMemoryPrefault(std::size_t pieces, int32_t helpers);
    // Stops the helpers where they are and waits for them.
    ~TileMemoryPrefault();
    TileMemoryPrefault(const TileMemoryPrefault&) = delete;
    TileMemoryPrefault& operator=(const TileMemoryPrefault&) = delete;

    // Pieces that the tiles over a rectangle of a channel of this element size take at most.
    static std::size_t piecesFor(const DataRect& rect, int32_t elementSize);

    // Waits until the helpers are done (tests).
    void finish();

private:
    void populate();

    struct Step
    {
        uint8_t* start;
        std::size_t bytes;
    };
    std::vector<Step> steps_;
    std::atomic<std::size_t> nextStep_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

} // namespace Vemar::DataStorage
