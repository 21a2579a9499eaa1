#pragma once

#include "adobeiface/interface/MemoryProcs.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// The store of plug-in handles. A handle is the address of a master-pointer entry whose content
// is the address of the handle's bytes, so a plug-in reaches the bytes without a call. Entries
// live in blocks of 4000 that never move: a run that needs more entries gets another block, and
// every handle given out earlier stays valid. A disposed handle's entry is not reused and keeps
// its old address.
//
// Nothing here takes ApiLock: the plug-in procedures (HandleProcs) and the other Parts' callers
// hold it, or run when no plug-in call is in progress.

namespace Vemar::AdobeIFace {

struct HandleRecord
{
    std::vector<char> bytes;
    int32_t size = 0;
    bool locked = false;
};

class HandleTable
{
public:
    static constexpr std::size_t kEntriesPerBlock = 4000;

    // A new handle of size bytes, a copy of initial when given, else zeros; 0 when the size lies
    // outside 0..INT32_MAX (or the size limit) or memory runs out.
    Handle Allocate(int64_t size, const void* initial = nullptr);
    // A handle for a record already made.
    Handle AllocateRecord(HandleRecord record);

    HandleRecord* find(Handle handle);
    // The recorded size; 0 when not found.
    int32_t recordedSize(Handle handle);
    // Marks the handle locked and gives its bytes (null when not found or empty).
    char* lock(Handle handle);
    void unlock(Handle handle);
    // A new handle holding a copy; 0 when the source is not found or memory runs out.
    Handle duplicate(Handle handle);
    // Resizes, keeping the first min(old, new) bytes and zero-filling the rest, and rewrites the
    // entry. Throws std::bad_alloc for sizes outside 0..INT32_MAX or exhausted memory (the handle
    // then stays as it was).
    void resize(HandleRecord& record, Handle handle, int64_t size);
    // Removes the record; the entry keeps the freed address.
    void dispose(Handle handle);

    // Every record and every block of entries.
    void reset();

    // The most bytes one handle may hold (INT32_MAX unless lowered); a larger size is memory
    // that cannot be had. Tests lower it to reach the exhausted-memory paths.
    void setSizeLimit(int64_t limit) { sizeLimit_ = std::min<int64_t>(limit, INT32_MAX); }

    std::size_t liveCount() const { return records_.size(); }
    std::size_t entryCount() const { return entries_; }
    // Blocks of entries made since the last reset.
    std::size_t blockCount() const { return blocks_.size(); }

private:
    using Block = std::array<char*, kEntriesPerBlock>;
    Handle newEntry();
    std::vector<std::unique_ptr<Block>> blocks_;
    std::size_t entries_ = 0;
    std::map<Handle, HandleRecord> records_;
    int64_t sizeLimit_ = INT32_MAX;
};

// The process-wide table.
HandleTable& Handles();

// Marks a handle locked while it lives and unlocked afterwards, whatever its lock state was.
class ScopedHandleLock
{
public:
    explicit ScopedHandleLock(Handle handle)
        : handle_(handle)
        , bytes_(Handles().lock(handle))
    { }
    ~ScopedHandleLock() { Handles().unlock(handle_); }
    ScopedHandleLock(const ScopedHandleLock&) = delete;
    ScopedHandleLock& operator=(const ScopedHandleLock&) = delete;
    char* bytes() const { return bytes_; }

private:
    Handle handle_;
    char* bytes_;
};

} // namespace Vemar::AdobeIFace
