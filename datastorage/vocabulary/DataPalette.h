#pragma once

#include "foundation/RefCounted.h"

#include <cstdint>

// The colour table of an indexed image: up to 256 four-byte entries in the byte order the
// document description delivers them, the number of valid entries and the smoothing flag that a
// pyramid taking the palette adopts. Shared between planes and pyramids; a holder that wants to
// change a palette somebody else also holds detaches it first.

namespace Vemar::DataStorage {

class DataPalette : public Vemar::RefCounted<Vemar::MultiThreadedLocks>
{
public:
    using ptr_t = Vemar::IntrusivePtr<DataPalette>;

    static constexpr int32_t MaxEntries = 256;

    DataPalette() = default;

    int32_t entryCount() const { return count_; }
    // Counts outside 0..256 are refused (critical message, false). Entries between the old and
    // a larger new count are cleared first, so a grown palette never shows stale colours.
    bool setEntryCount(int32_t count);

    bool smoothing() const { return smoothing_; }
    void setSmoothing(bool smoothing) { smoothing_ = smoothing; }

    const uint32_t* entries() const { return entries_; }
    uint32_t* entries() { return entries_; }
    // Copies all 256 entries (1024 bytes) as a block, whatever the count.
    void setEntries(const void* bytes);

    // A new palette with this one's count, flag and first count entries (the rest zero).
    ptr_t copy() const;

    // Makes the palette of `handle` private to it: the palette itself when the handle is its only
    // holder, otherwise a copy that replaces it in the handle. Null for a null handle.
    static DataPalette* detach(ptr_t& handle);

    // Equal when count, smoothing flag and the first count entries are equal.
    friend bool operator==(const DataPalette& a, const DataPalette& b);
    friend bool operator!=(const DataPalette& a, const DataPalette& b) { return !(a == b); }

private:
    int32_t count_ = 0;
    bool smoothing_ = false;
    uint32_t entries_[MaxEntries] = {};
};

} // namespace Vemar::DataStorage
