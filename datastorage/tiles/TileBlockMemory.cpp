#include "datastorage/tiles/TileBlockMemory.h"

#include "datastorage/tiles/LargePageDiscards.h"
#include "platform/PageMemory.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace Vemar::DataStorage {

namespace {

// With AddressSanitizer, pieces lie a guard apart, and the guards, the pieces not yet cut and the
// spare pieces are poisoned, so a write past a block or into a block given back is caught as it
// would be on the heap. Otherwise pieces lie end to end: a guard would only be a sliver of a large
// page whose memory is present all the same, and regions would end in a part of a piece that no
// block takes but whose large page is present too.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t GuardBytes = 4096;
#else
constexpr std::size_t GuardBytes = 0;
#endif
constexpr std::size_t PieceStride = TileBlockMemory::PieceBytes + GuardBytes;
constexpr std::size_t PiecesPerRegion = TileBlockMemory::RegionBytes / PieceStride;

struct PieceState
{
    PieceState() { touching.reserve(MaxTouching); }

    std::mutex mutex;
    // The region pieces are cut from, and how many are cut.
    uint8_t* region = nullptr;
    std::size_t cut = PiecesPerRegion;
    // Pieces cut from all regions; changed under the lock, read without it too.
    std::atomic<uint64_t> cutTotal{0};
    // Regions mapped ahead by pieceAhead(), cut in this order once the current one is used up.
    std::deque<uint8_t*> ahead;
    std::vector<uint8_t*> resident;
    // Spares past the resident ones that wait for the rest of their large page to give it back
    // whole.
    LargePageDiscards waiting{
        PieceStride, TileBlockMemory::PieceBytes, Platform::largePageBytes(), TileBlockMemory::WaitingSpares};
    std::vector<uint8_t*> discarded;
    // The large pages (piece number / pieces a large page) a helper's touchAhead() is making
    // present now, and the wait of a cut into one of them: the cut's first write would fault the
    // page beside the helper's touch, and each would clear a large page of its own. Room for more
    // touches at once than there are helpers, taken once.
    static constexpr std::size_t MaxTouching = 64;
    std::vector<uint64_t> touching;
    std::condition_variable touched;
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

// The piece numbered sequence (not cut yet), mapping regions up to it when `map`; null when its
// region is not mapped and `map` is false. The lock is held.
uint8_t* pieceAt(PieceState& s, uint64_t sequence, bool map)
{
    uint64_t k = sequence - s.cutTotal.load(std::memory_order_relaxed);
    const std::size_t left = s.region != nullptr ? PiecesPerRegion - s.cut : 0;
    if (k < left)
        return s.region + (s.cut + k) * PieceStride;
    k -= left;
    const auto regionIndex = std::size_t(k / PiecesPerRegion);
    while (map && s.ahead.size() <= regionIndex)
        s.ahead.push_back(mapRegion());
    if (regionIndex >= s.ahead.size())
        return nullptr;
    return s.ahead[regionIndex] + std::size_t(k % PiecesPerRegion) * PieceStride;
}

// Region r holds the pieces numbered r x PiecesPerRegion on, end to end from its start, which lies
// on a large page: pieces share large pages where a whole number of them fills one.
uint64_t piecesPerLargePage()
{
    static const uint64_t perLargePage = [] {
        const std::size_t large = Platform::largePageBytes();
        if (GuardBytes != 0 || large <= TileBlockMemory::PieceBytes || large % TileBlockMemory::PieceBytes != 0
            || TileBlockMemory::RegionBytes % large != 0)
            return uint64_t(1);
        return uint64_t(large / TileBlockMemory::PieceBytes);
    }();
    return perLargePage;
}

} // namespace

uint8_t* TileBlockMemory::take()
{
    PieceState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Spares with their memory first.
    uint8_t* spare = nullptr;
    if (!s.resident.empty()) {
        spare = s.resident.back();
        s.resident.pop_back();
    } else if ((spare = s.waiting.takeWaiting()) == nullptr && !s.discarded.empty()) {
        spare = s.discarded.back();
        s.discarded.pop_back();
    }
    if (spare != nullptr) {
        ASAN_UNPOISON_MEMORY_REGION(spare, PieceBytes);
        return spare;
    }
    const uint64_t page = s.cutTotal.load(std::memory_order_relaxed) / piecesPerLargePage();
    s.touched.wait(lock, [&] { return std::find(s.touching.begin(), s.touching.end(), page) == s.touching.end(); });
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
    s.cutTotal.store(s.cutTotal.load(std::memory_order_relaxed) + 1, std::memory_order_release);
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
    std::vector<LargePageDiscards::Range> ranges;
    s.waiting.give(piece, ranges, s.discarded);
    for (const LargePageDiscards::Range& range : ranges)
        Platform::discardPages(range.start, range.bytes);
}

uint64_t TileBlockMemory::cutCount()
{
    return state().cutTotal.load(std::memory_order_acquire);
}

uint8_t* TileBlockMemory::pieceAhead(uint64_t sequence)
{
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (sequence < s.cutTotal.load(std::memory_order_relaxed))
        return nullptr;
    return pieceAt(s, sequence, true);
}

bool TileBlockMemory::touchAhead(uint64_t sequence) noexcept
{
    PieceState& s = state();
    uint8_t* start = nullptr;
    const uint64_t page = sequence / piecesPerLargePage();
    try {
        // A large page a piece was cut from is the store's: its writes make it present.
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (page * piecesPerLargePage() < s.cutTotal.load(std::memory_order_relaxed))
            return true;
        start = pieceAt(s, sequence, true);
        s.touching.push_back(page);
    } catch (...) {
        // No more address space (or no memory to note the touch): the store finds out for itself.
        return false;
    }
    // Regions stay mapped, and the touch changes no byte: a piece cut meanwhile and written by its
    // block's owner keeps what was written.
    const bool made = Platform::touchPages(start, PieceBytes);
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.touching.erase(std::find(s.touching.begin(), s.touching.end(), page));
    }
    s.touched.notify_all();
    return made;
}

uint64_t TileBlockMemory::largePageEnd(uint64_t sequence)
{
    const uint64_t perLargePage = piecesPerLargePage();
    return (sequence / perLargePage + 1) * perLargePage;
}

uint64_t TileBlockMemory::firstPieceAhead(uint64_t cut)
{
    return piecesPerLargePage() == 1 ? cut : largePageEnd(cut);
}

void TileBlockMemory::discardAhead(uint64_t first, uint64_t end)
{
    PieceState& s = state();
    // Under the lock no piece of the range can be cut meanwhile.
    const std::lock_guard<std::mutex> lock(s.mutex);
    // Pieces that lie end to end go back in one range, so that the large pages they cover whole
    // go back whole (and come again as large pages).
    uint8_t* runStart = nullptr;
    std::size_t runBytes = 0;
    for (uint64_t sequence = std::max(first, s.cutTotal.load(std::memory_order_relaxed)); sequence < end; ++sequence) {
        uint8_t* piece = pieceAt(s, sequence, false);
        if (piece != nullptr && piece == runStart + runBytes && GuardBytes == 0) {
            runBytes += PieceBytes;
            continue;
        }
        if (runStart != nullptr)
            Platform::discardPages(runStart, runBytes);
        runStart = piece;
        runBytes = piece != nullptr ? PieceBytes : 0;
    }
    if (runStart != nullptr)
        Platform::discardPages(runStart, runBytes);
}

int32_t TileBlockMemory::residentSpareCount()
{
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return int32_t(s.resident.size());
}

int32_t TileBlockMemory::waitingSpareCount()
{
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return int32_t(s.waiting.waitingCount());
}

int32_t TileBlockMemory::discardedSpareCount()
{
    PieceState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return int32_t(s.discarded.size());
}

} // namespace Vemar::DataStorage
