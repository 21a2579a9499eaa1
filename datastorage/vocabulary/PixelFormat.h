#pragma once

#include "datastorage/vocabulary/ChannelId.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/ChannelType.h"

#include <cstdint>

// The layout of one interleaved pixel, through which planes and pyramid levels exchange pixels
// with buffers: up to 16 entries (channel id and element type) in pixel order, each at its byte
// offset, with the position of each id and the type all entries share (0 when they differ).

namespace Vemar::DataStorage {

// One channel of a pixel. Lists of entries end with {ChannelId_End, 0}.
struct ChannelEntry
{
    ChannelId id = ChannelId_End;
    ChannelType type = 0;

    // The end marker is valid; id 0 (spacing) and user ids take any element type; the colour
    // ids other than Indexed, Alpha and Mask take the numeric types -1..-3; Indexed, Selection,
    // Extra and values that are not ids never are.
    bool isValid() const;

    friend bool operator==(const ChannelEntry& a, const ChannelEntry& b) { return a.id == b.id && a.type == b.type; }
    friend bool operator!=(const ChannelEntry& a, const ChannelEntry& b) { return !(a == b); }
};

class PixelFormat
{
public:
    static constexpr int32_t MaxEntries = 16;

    // 8-bit Blue, Green, Red, Alpha.
    PixelFormat();
    // One entry of `type` per member in ascending id order; at most the first 16 members.
    PixelFormat(const ChannelSet& set, ChannelType type);
    // One entry of `type` per listed id (ended by ChannelId_End, or a null list); at most 16.
    PixelFormat(const ChannelId* ids, ChannelType type);

    // Equal entries in the same order (offsets, index and common type follow from them).
    friend bool operator==(const PixelFormat& a, const PixelFormat& b);
    friend bool operator!=(const PixelFormat& a, const PixelFormat& b) { return !(a == b); }

    void clear();
    // Adds an entry after the others without reindexing; a later entry of an id takes over its
    // index. Refused with a critical message (false, nothing changes) for a 17th entry or an id
    // outside 0..24. A value that is not an element type takes no bytes.
    bool append(ChannelId id, ChannelType type);
    // Appends the listed entries (ended by id ChannelId_End) until 16 are in use, then reindexes.
    // Entries that append refuses are skipped. A null list changes nothing.
    void assign(const ChannelEntry* entries);
    // Recomputes offsets, index, pixel size and common type from the entries; the first entry
    // of an id wins the index.
    void reindex();

    ChannelSet channelSet() const;

    void removeAt(int32_t position);
    void remove(ChannelId id);
    void remove(const ChannelSet& set);
    // Entries of members of `set` become spacing (id 0), keeping their bytes.
    PixelFormat withoutChannels(const ChannelSet& set) const;
    // Entries of ids that are not members of `set` become spacing.
    PixelFormat onlyChannels(const ChannelSet& set) const;
    // Only the entries that are not spacing.
    PixelFormat compacted() const;

    int32_t count() const { return count_; }
    int32_t pixelSize() const { return pixelSize_; }
    ChannelType commonType() const { return commonType_; }
    const ChannelEntry& entry(int32_t position) const { return entries_[position]; }
    int32_t offset(int32_t position) const { return offsets_[position]; }
    // Position of the id's entry, -1 when absent or not an id.
    int32_t indexOf(ChannelId id) const { return IsValidChannelId(id) ? index_[id] : -1; }
    bool hasChannel(ChannelId id) const { return indexOf(id) >= 0; }
    // Byte offset of the id's element in the pixel, -1 when absent.
    int32_t offsetOf(ChannelId id) const
    {
        const int32_t position = indexOf(id);
        return position < 0 ? -1 : offsets_[position];
    }

private:
    ChannelEntry entries_[MaxEntries];
    int32_t offsets_[MaxEntries] = {};
    int32_t index_[ChannelIdCount];
    int32_t count_ = 0;
    int32_t pixelSize_ = 0;
    ChannelType commonType_ = 0;
};

} // namespace Vemar::DataStorage
