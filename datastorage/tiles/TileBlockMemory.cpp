#include "datastorage/tiles/TileBlockMemory.h"

#include "platform/PageMemory.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace Vemar::DataStorage {

namespace {

// Pieces lie a guard apart that nothing ever touches (address space only, or a sliver of a large
// page): with AddressSanitizer, the guards and the spare pieces are poisoned, so a write past a
// block or into a block given back is caught as it would be on the heap.
constexpr std::size_t GuardBytes = 4096;
constexpr std::size_t PieceStride = TileBlockMemory::PieceBytes + GuardBytes;
constexpr std::size_t PiecesPerRegion = TileBlockMemory::RegionBytes / PieceStride;

struct PieceState
{
    std::mutex mutex;
    // The region pieces are cut from, and how many are cut.
    uint8_t* region = nullptr;
    std::size_t cut = PiecesPerRegion;
    // Regions mapped ahead by lineUp(), cut in this order once the current one is used up.
    std::deque<uint8_t*> ahead;
    std::vector<uint8_t*> resident;
    std::vector<uint8_t*> discarded;
};

PieceState& state()
{
    static PieceState* s = new PieceState;
    return *s;
}

// A new region to cut pieces from; the lock is held.
uint8_t* mapRegion()
{
    auto* region = static_cast<uint8_t*>(Platform::mapPages(TileBlockMemory::RegionBytes));
    if (region == nullptr)
        throw std::bad_alloc();
    ASAN_POISON_MEMORY_REGION(region, TileBlockMemory::RegionBytes);
    return region;
}

} // namespace

uint8_t* TileBlockMemory::take()
{
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    for (std::vector<uint8_t*>* spares : {&s.resident, &s.discarded}) {
        if (!spares->empty()) {
            uint8_t* piece = spares->back();
            spares->pop_back();
            ASAN_UNPOISON_MEMORY_REGION(piece, PieceBytes);
            return piece;
        }
    }
    if (s.cut == PiecesPerRegion) {
        if (s.ahead.empty()) {
            s.region = mapRegion();
        } else {
            s.region = s.ahead.front();
            s.ahead.pop_front();
        }
        s.cut = 0;
    }
    uint8_t* piece = s.region + s.cut * PieceStride;
    ++s.cut;
    ASAN_UNPOISON_MEMORY_REGION(piece, PieceBytes);
    return piece;
}

void TileBlockMemory::give(uint8_t* piece)
{
    if (piece == nullptr)
        return;
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    ASAN_POISON_MEMORY_REGION(piece, PieceBytes);
    if (int32_t(s.resident.size()) < ResidentSpares) {
        s.resident.push_back(piece);
        return;
    }
    Platform::discardPages(piece, PieceBytes);
    s.discarded.push_back(piece);
}

std::vector<TileBlockMemory::Span> TileBlockMemory::lineUp(std::size_t pieces)
{
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<Span> spans;
    // The rest of the current region, then the regions mapped ahead, then new ones.
    std::size_t next = 0;
    auto addSpan = [&](uint8_t* region, std::size_t firstPiece) {
        const std::size_t count = std::min(pieces, PiecesPerRegion - firstPiece);
        if (count != 0)
            spans.push_back({region + firstPiece * PieceStride, count * PieceStride});
        pieces -= count;
    };
    if (s.region != nullptr)
        addSpan(s.region, s.cut);
    while (pieces != 0) {
        if (next == s.ahead.size())
            s.ahead.push_back(mapRegion());
        addSpan(s.ahead[next++], 0);
    }
    return spans;
}

int32_t TileBlockMemory::residentSpareCount()
{
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return int32_t(s.resident.size());
}

int32_t TileBlockMemory::discardedSpareCount()
{
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return int32_t(s.discarded.size());
}

} // namespace Vemar::DataStorage
