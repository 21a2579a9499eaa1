#include "datastorage/tiles/TileBlockMemory.h"

#include "platform/PageMemory.h"

#include <sanitizer/asan_interface.h>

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
    std::vector<uint8_t*> resident;
    std::vector<uint8_t*> discarded;
};

PieceState& state()
{
    static PieceState* s = new PieceState;
    return *s;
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
        auto* region = static_cast<uint8_t*>(Platform::mapPages(RegionBytes));
        if (region == nullptr)
            throw std::bad_alloc();
        ASAN_POISON_MEMORY_REGION(region, RegionBytes);
        s.region = region;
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
