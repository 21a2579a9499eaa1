#pragma once

#include "datastorage/geometry/DataRect.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Makes the memory of the next tile pieces present just before tiles are cut from them, on helper
// threads, while the caller receives and stores what will fill them. New memory is dear on a
// virtual machine (its host may have taken back the pages the guest had freed); pages made present
// beside the store are mostly ready when the store reaches them. What a piece holds is never
// changed: a page the store reaches first is simply there already.
//
// The memory made present follows the store. The caller says, as pixels arrive and are stored,
// how many pieces the pixels that have arrived and are not stored yet call for, and how many the
// pixels stored so far called for (ahead()), and how long each store took (storeTook()). The
// helpers make present no more than the first number of pieces past the next piece to be cut, and
// never more than Window, each rounded up to a whole large page (whose first touch makes all of it
// present: a helper takes a large page's pieces together, so that no two touch one at once), from
// the large page after the one the store fills or enters next (the store faults that one itself;
// a helper's touch beside it would clear a second large page), and only while it pays:
// - while the store cuts pieces: tiles that turn out uniform are shared and cut none, so nothing
//   is made present before the store has cut a piece, nor once the pixels stored called for
//   FlatPieces pieces without a cut, until it cuts again;
// - once stores have been slow (SlowStores in a row slower than SlowStoreNanosPerMiB, each taken
//   with the one before), which is new memory the system must first fetch: memory that comes at
//   once is better touched first by the store itself, whose processor then holds the pages it
//   writes (helpers working just ahead of it were measured to slow it down).
// A document that only claims to be large therefore costs nothing before its pixels come, and a
// flat one nothing. At the end, pieces made present that no tile took give their memory back.
//
// Only a hint: it throws nothing; with no helpers, where no thread can be started, or where the
// system cannot populate pages or map more, it does nothing (more).

namespace Vemar::DataStorage {

class TileMemoryPrefault
{
public:
    // At most this many helpers, however many processors there are: enough to take several large
    // pages at once, and the rest of the machine keeps its processors.
    static constexpr int32_t MaxHelpers = 6;
    // Pieces that may be present ahead of the next cut.
    static constexpr std::size_t Window = 48;
    // Pieces called for by pixels stored without a cut, after which the store is taken to be
    // storing uniform tiles.
    static constexpr std::size_t FlatPieces = 2;
    // A store of new memory that comes at once takes a fraction of a millisecond per MiB; memory
    // the host of a virtual machine must first give back takes several.
    static constexpr int64_t SlowStoreNanosPerMiB = 1500000;
    static constexpr int32_t SlowStores = 3;

    // Starts min(helpers, MaxHelpers) threads, which wait for ahead().
    explicit TileMemoryPrefault(int32_t helpers) noexcept;
    // Stops the helpers where they are, waits for them, and gives back the memory of the pieces
    // made present that are not cut.
    ~TileMemoryPrefault();
    TileMemoryPrefault(const TileMemoryPrefault&) = delete;
    TileMemoryPrefault& operator=(const TileMemoryPrefault&) = delete;

    // waiting: the pieces that the pixels arrived and not stored yet call for; stored: those that
    // the pixels stored since this prefault began called for (piecesFor their rectangles).
    void ahead(std::size_t waiting, std::size_t stored) noexcept;
    // A store of bytes that took so long. Stores of less than a quarter of a MiB do not count.
    // Slow means slower than SlowStoreNanosPerMiB over this store and the one counted before.
    void storeTook(std::size_t bytes, std::chrono::nanoseconds took) noexcept;

    // Takes stores to be slow from now on: for a store on a thread of its own, which pages made
    // present beside it cost nothing, and which is the slowest part of its pipeline wherever it
    // takes new memory itself.
    void leadAtOnce() noexcept;

    // Pieces that the tiles over a rectangle of a channel of this element size take at most, and
    // that this many tiles of that size take (0 for a size no block holds).
    static std::size_t piecesFor(const DataRect& rect, int32_t elementSize);
    static std::size_t piecesFor(std::size_t tiles, int32_t elementSize);

    // Helpers that were started.
    int32_t helperCount() const { return int32_t(threads_.size()); }
    // Whether memory is made present ahead now: there are helpers, stores have been slow and the
    // store cuts pieces. A caller that holds pixels back for the helpers' sake need not while this
    // is false.
    bool leading() const;
    // Waits until the helpers have done what ahead() allowed so far; the pieces made present so
    // far (tests).
    uint64_t settle();

private:
    void work() noexcept;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    // Pieces up to (not including) number frontier_ may be made present; next_ is the next one a
    // helper takes, first_ the first one any helper took.
    uint64_t frontier_ = 0;
    // The cut count ahead() last saw change, the pieces stored then, and whether the store cuts.
    uint64_t lastCut_ = 0;
    std::size_t storedAtLastCut_ = 0;
    bool cutting_ = false;
    // The last store counted, slow stores in a row (each taken with the one before), and whether
    // there have been SlowStores of them.
    int64_t lastTook_ = 0;
    std::size_t lastBytes_ = 0;
    int32_t slowInARow_ = 0;
    bool slow_ = false;
    uint64_t next_ = 0;
    uint64_t first_ = UINT64_MAX;
    uint64_t made_ = 0;
    int32_t busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace Vemar::DataStorage
