#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Makes the tile memory that the plug-in's output is stored in present ahead of the write-back, on
// helper threads, once the plug-in has shown that it writes. A plug-in that changes every pixel
// needs as much new tile memory as the document itself, and new memory is dear on a virtual
// machine (its host may have taken back the pages the guest had freed): the run's thread alone
// would pay for every page. The helpers make pages present in the order the tile memory will cut
// them, a window ahead of where it has cut so far; the window starts small and grows with what the
// output has taken, so a plug-in that writes a little costs little, and never reaches past the
// large page that holds the last of the pieces the whole output could take or the blocks the tile
// memory may still make. A helper takes the pieces of a large page together (its first touch makes
// all of it present, and two helpers touching one at once would each clear a large page, one of
// them for nothing). What the pages hold is never changed: a page the store reaches first is
// simply there already. Pieces made present that no tile took give their memory back at the end.
//
// Only a hint: without helpers, or where the system cannot populate pages, it does nothing, and
// nothing it meets (no memory for its helpers or their jobs) reaches the store that called it.

namespace Vemar::DataStorage {
class BandHelpers;
}

namespace Vemar::AdobeIFace::Stub {

struct RunDocument;

class OutputMemoryAhead
{
public:
    // Pieces the window holds at first and at most.
    static constexpr std::size_t FirstWindow = 4;
    static constexpr std::size_t MaxWindow = 64;

    // At most `pieces` pieces for the whole output, populated by `helpers` threads. Made before the
    // output's first store: the pieces are counted from what the tile memory has cut by then.
    OutputMemoryAhead(std::size_t pieces, int32_t helpers);
    // Stops the helpers where they are and waits for them.
    ~OutputMemoryAhead();
    OutputMemoryAhead(const OutputMemoryAhead&) = delete;
    OutputMemoryAhead& operator=(const OutputMemoryAhead&) = delete;

    // After a store into the output: moves the window on when the output has taken more pieces.
    // Throws nothing: what could not be queued is tried again after the next store.
    void stored() noexcept;

    // Pieces that this many tiles of one element size take (0 for a size no block holds).
    static std::size_t piecesFor(std::size_t tiles, int32_t elementSize);
    // Pieces the run's output could take at most: every tile of level 0 of its output pyramids.
    static std::size_t outputPieces(RunDocument& document);
    // The memory ahead of the run's output, made before its first store or write, with the
    // useful helpers; null where it cannot be made (the stores then fault their pages themselves,
    // as they would without helpers).
    static std::unique_ptr<OutputMemoryAhead> forOutput(RunDocument& document) noexcept;

    // Helpers worth starting beside the run's thread, Tessaly's and the input's read-ahead.
    static int32_t usefulHelpers();

    // Pieces populated or queued so far (tests).
    std::size_t piecesQueued() const { return queued_; }
    // Waits until the queued pages are present (tests).
    void finish();

private:
    // Queues the pieces of the window from piece on up to end; throws what queueing threw.
    void queueWindow(uint64_t piece, uint64_t end);

    std::size_t budget_;
    const int32_t helpers_;
    // The tile memory's cut count before the output's first store (so the first piece that may be
    // queued), and when last looked at; the next piece to queue, by its number in the order of the
    // cuts.
    static constexpr uint64_t NotYet = UINT64_MAX;
    const uint64_t firstCut_;
    uint64_t lastCut_ = NotYet;
    uint64_t nextPiece_;
    std::size_t queued_ = 0;
    // Steps queued and not yet done, under the helpers' lock.
    int32_t pending_ = 0;
    std::atomic<bool> stopping_{false};
    // Last, so that it ends first.
    std::unique_ptr<DataStorage::BandHelpers> threads_;
};

} // namespace Vemar::AdobeIFace::Stub
