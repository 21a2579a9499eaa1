#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/tiles/TileDescriptorRef.h"

#include <atomic>
#include <cstdint>

// The shared record of one 64 x 64 tile. It owns the tile's 4096 elements, which live in a slot
// of a resident data block, in the swap file, or both; it counts its holders (channel slots,
// registry entries, temporary references) and its read and write pins, and remembers whether all
// its elements are equal.
//
// Lifetime: one combined count of holders and pins decides destruction, so the last holder
// release and the last unpin can never both destroy (or both miss) the record. The record is
// created and freed through TileDescriptorPool, never on the general heap.
//
// Element data may be touched only while pinned (lock/unlock); a pin keeps the data resident.

namespace Vemar::DataStorage {

struct TileDataBlock;

enum TileLockKind : int32_t
{
    TileRead = 0,
    TileWrite = 1,
};

class TileDescriptor
{
public:
    static constexpr int32_t TileSide = 64;
    static constexpr int32_t TileElements = 4096;
    static constexpr uint16_t NoSlot = 0xFFFF;

    enum State : int32_t
    {
        StateData = 0, // not known to be uniform
        StateUniform = 1, // all 4096 elements equal; uniformValue cached for sizes up to 4
        StateUnchecked = 2, // may be uniform; the next checkUniform decides
    };

    // checkUniform results.
    static constexpr int32_t CheckData = 0;
    static constexpr int32_t CheckUniform = 1;
    static constexpr int32_t CheckFoundUniform = 3; // just found uniform: share it via the registry

    // A new descriptor with a data slot (of undefined content) and one holder: the returned
    // reference. Throws TileMemoryExhausted "TileDescriptor limit reached" or "findPrey() failed",
    // holding nothing then. Takes the pool's locks, then the allocator's.
    static TileDescriptorRef create(int32_t elementSize);

    TileDescriptor(const TileDescriptor&) = delete;
    TileDescriptor& operator=(const TileDescriptor&) = delete;

    // Holder protocol, lock-free; use TileDescriptorRef rather than these. The release that ends
    // the last unit of holders and pins destroys the record (allocator and pool locks).
    void addHolder();
    void releaseHolder();
    // count holders at once (a channel's slots all taking one uniform tile).
    void addHolders(int32_t count);

    // Pins (0 read, 1 write). lock makes the data resident, restoring it from the swap file if it
    // was paged out (allocator locks; may throw "findPrey() failed" with nothing pinned), and a
    // write pin marks it modified, so that eviction writes it to the swap file; unlock
    // may destroy the record when it was the last pin and no holder is left. Pins do not exclude
    // each other: copy-on-write, not the pin, keeps a writer off a shared tile.
    void lock(int32_t kind);
    void unlock(int32_t kind);
    // The same two with the tile-memory names. unpin returns true while pins of the same kind
    // remain, else whether pins of the other kind remain.
    void pin(int32_t kind);
    bool unpin(int32_t kind);

    // The 4096 elements; valid only while pinned.
    void* data() const;

    // One element value of a uniform tile, elementSize bytes: from the cached value up to 4 bytes,
    // else read under a read pin of its own. Callers hold a reference.
    void value(void* out);
    // State 1 (caching the value) or 0. Caller holds a pin.
    void setUniform(bool uniform);
    // State 2 runs the full test; a uniform result sets state 1. Caller holds a pin.
    bool testUniform(int32_t elementSize);
    // Whether the rectangle (only left and top modulo 64, width and height count) holds one value.
    // Changes nothing. Caller holds a pin.
    bool isUniformIn(int32_t elementSize, const DataRect& rect) const;
    // 0 data, 1 uniform, 3 was unchecked and has just been found uniform (only one caller gets 3
    // for a tile). Pins for reading when the state must be decided; callers hold a reference and
    // usually their channel's lock.
    int32_t checkUniform();

    // Gives the data slot and the swap chain back. Called on destruction; allocator locks.
    void releaseData();

    int32_t holders() const { return holders_.load(); }
    int32_t readPins() const { return readPins_.load(); }
    int32_t writePins() const { return writePins_.load(); }
    int32_t state() const { return state_.load(); }
    void setState(int32_t state) { state_.store(state); }
    uint32_t uniformValue() const { return uniformValue_.load(); }
    int32_t elementSize() const { return elementSize_; }
    int32_t swapHandle() const { return swapHandle_.load(); }
    TileDataBlock* block() const { return block_.load(); }
    uint16_t slot() const { return slot_.load(std::memory_order_relaxed); }

private:
    friend class TileDataAllocatorImpl;

    explicit TileDescriptor(int32_t elementSize);
    ~TileDescriptor() = default;
    void destroy();
    // Drops one unit of the combined count; the thread that takes it to zero destroys.
    void releaseLife();
    bool fullUniformTest(int32_t elementSize) const;
    void cacheUniformValue();

    // Channel slots, registry entries and temporary references; the registry's purge and the
    // copy-on-write test read it. Atomic: any thread may share or drop a tile.
    std::atomic<int32_t> holders_{0};
    // Pins by kind; the last writer to finish (writePins 1) decides the uniform tests.
    std::atomic<int32_t> readPins_{0};
    std::atomic<int32_t> writePins_{0};
    // holders + readPins + writePins, changed together with each of them.
    std::atomic<int32_t> life_{0};
    // First slot of the swap chain, 0 when the tile has no swap copy.
    std::atomic<int32_t> swapHandle_{0};
    // Null while paged out. Changed by the allocator under its lock and the block's mutex.
    std::atomic<TileDataBlock*> block_{nullptr};
    // Meaningful in state 1 only (elements up to 4 bytes).
    std::atomic<uint32_t> uniformValue_{0};
    // Slot in block_, NoSlot while paged out; changed with block_.
    std::atomic<uint16_t> slot_{NoSlot};
    // Changed by pin holders; atomic because checkers and writers may meet on one tile.
    std::atomic<int32_t> state_{StateData};
    uint8_t elementSize_;
};

// Holds one pin for its scope, so an exception cannot leave a tile pinned.
class TilePinGuard
{
public:
    TilePinGuard(TileDescriptor* descriptor, int32_t kind)
        : descriptor_(descriptor)
        , kind_(kind)
    {
        descriptor_->lock(kind_);
    }
    ~TilePinGuard() { descriptor_->unlock(kind_); }
    TilePinGuard(const TilePinGuard&) = delete;
    TilePinGuard& operator=(const TilePinGuard&) = delete;

private:
    TileDescriptor* descriptor_;
    int32_t kind_;
};

} // namespace Vemar::DataStorage
