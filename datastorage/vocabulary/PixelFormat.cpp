/*
 * Maintains an ordered channel list and the values derived from it: byte offsets, pixel size,
 * common type and the position of each id. Constructors clear the object before assigning a list,
 * and edits that write entries or the count directly must end with reindex to bring the derived
 * values back in step. Entries are packed in list order without alignment padding.
 */
#include "datastorage/vocabulary/PixelFormat.h"

#include "foundation/Diagnostics.h"

#include <algorithm>

namespace Vemar::DataStorage {

// An end entry is valid whatever its type. Unnamed and user channels take any element type, raw
// sizes included, while the other accepted ids refuse raw types and f64.
bool ChannelEntry::isValid() const
{
    if (id == ChannelId_End)
        return true;
    if (id == ChannelId_None || (id >= ChannelId_UserType0 && id <= ChannelId_UserType7))
        return isChannelType(type);
    if ((id >= ChannelId_Gray && id <= ChannelId_B) || id == ChannelId_Alpha || id == ChannelId_Mask)
        return type == ChannelType_u8 || type == ChannelType_u16 || type == ChannelType_f32;
    return false;
}

PixelFormat::PixelFormat()
{
    clear();
    const ChannelEntry bgra[] = {{ChannelId_Blue, ChannelType_u8}, {ChannelId_Green, ChannelType_u8},
        {ChannelId_Red, ChannelType_u8}, {ChannelId_Alpha, ChannelType_u8}, {ChannelId_End, 0}};
    assign(bgra);
}

PixelFormat::PixelFormat(const ChannelSet& set, ChannelType type)
{
    clear();
    // The extra slot leaves room for the end marker when all MaxEntries positions are used.
    ChannelEntry list[MaxEntries + 1];
    int32_t n = 0;
    for (ChannelSetIterator it(set, 0); !it.atEnd() && n < MaxEntries; ++it)
        list[n++] = {it.id(), type};
    list[n] = {ChannelId_End, 0};
    assign(list);
}

PixelFormat::PixelFormat(const ChannelId* ids, ChannelType type)
{
    clear();
    ChannelEntry list[MaxEntries + 1];
    int32_t n = 0;
    for (; ids != nullptr && *ids != ChannelId_End && n < MaxEntries; ++ids)
        list[n++] = {*ids, type};
    list[n] = {ChannelId_End, 0};
    assign(list);
}

bool operator==(const PixelFormat& a, const PixelFormat& b)
{
    return a.count_ == b.count_ && a.pixelSize_ == b.pixelSize_
        && std::equal(a.entries_, a.entries_ + a.count_, b.entries_);
}

void PixelFormat::clear()
{
    count_ = 0;
    pixelSize_ = 0;
    commonType_ = 0;
    std::fill(std::begin(index_), std::end(index_), -1);
}

bool PixelFormat::append(ChannelId id, ChannelType type)
{
    VEMAR_CHECK(count_ < MaxEntries, "PixelFormat: more than %d entries\n", int(MaxEntries));
    VEMAR_CHECK(IsValidChannelId(id), "PixelFormat: invalid channel id %d\n", int(id));
    entries_[count_] = {id, type};
    // The offset is the pixel size before this entry is added: u8, u16, f32 get offsets 0, 1 and 3
    // and a pixel size of 7.
    offsets_[count_] = pixelSize_;
    pixelSize_ += channelTypeElementSize(type);
    index_[id] = count_;
    if (count_ == 0)
        commonType_ = type;
    else if (commonType_ != type)
        commonType_ = 0;
    ++count_;
    return true;
}

void PixelFormat::assign(const ChannelEntry* entries)
{
    if (entries == nullptr)
        return;
    for (; count_ < MaxEntries && entries->id != ChannelId_End; ++entries)
        append(entries->id, entries->type);
    // append points index_ at the latest entry of a repeated id; this pass makes the first one
    // win.
    reindex();
}

void PixelFormat::reindex()
{
    std::fill(std::begin(index_), std::end(index_), -1);
    pixelSize_ = 0;
    // 0 means either an empty list or mixed types: u8, u8, u16 starts as u8 and drops to 0 at the
    // third entry.
    commonType_ = count_ > 0 ? entries_[0].type : 0;
    for (int32_t i = 0; i < count_; ++i) {
        const ChannelEntry& e = entries_[i];
        offsets_[i] = pixelSize_;
        if (index_[e.id] == -1)
            index_[e.id] = i;
        pixelSize_ += channelTypeElementSize(e.type);
        if (commonType_ != e.type)
            commonType_ = 0;
    }
}

ChannelSet PixelFormat::channelSet() const
{
    ChannelSet set;
    for (int32_t i = 0; i < count_; ++i)
        set.insert(entries_[i].id);
    return set;
}

void PixelFormat::removeAt(int32_t position)
{
    if (position < 0 || position >= count_)
        return;
    std::copy(entries_ + position + 1, entries_ + count_, entries_ + position);
    --count_;
    reindex();
}

void PixelFormat::remove(ChannelId id)
{
    const int32_t position = indexOf(id);
    if (position >= 0)
        removeAt(position);
}

void PixelFormat::remove(const ChannelSet& set)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < count_; ++i) {
        // Survivors move down in place and keep their order; kept never exceeds i, so no unread
        // entry is overwritten.
        if (!set.contains(entries_[i].id))
            entries_[kept++] = entries_[i];
    }
    count_ = kept;
    reindex();
}

PixelFormat PixelFormat::withoutChannels(const ChannelSet& set) const
{
    PixelFormat result = *this;
    for (int32_t i = 0; i < result.count_; ++i) {
        // Only the id changes. The type stays, so offsets and pixel size hold: four u8 channels
        // with one masked still take 4 bytes.
        if (set.contains(result.entries_[i].id))
            result.entries_[i].id = ChannelId_None;
    }
    result.reindex();
    return result;
}

PixelFormat PixelFormat::onlyChannels(const ChannelSet& set) const
{
    PixelFormat result = *this;
    for (int32_t i = 0; i < result.count_; ++i) {
        if (!set.contains(result.entries_[i].id))
            result.entries_[i].id = ChannelId_None;
    }
    result.reindex();
    return result;
}

PixelFormat PixelFormat::compacted() const
{
    PixelFormat result = *this;
    // Dropping the unnamed entries does change the layout, as later channels move to lower offsets
    // and the pixel shrinks.
    result.remove(ChannelSet(1, ChannelId_None));
    return result;
}

} // namespace Vemar::DataStorage
