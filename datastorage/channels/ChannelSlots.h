#pragma once

#include "datastorage/vocabulary/ChannelId.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/vocabulary/PixelFormat.h"
#include "foundation/SpinLock.h"

#include <cstdint>

namespace Vemar::DataStorage {

// Helpers shared by the holders of a table of channel slots indexed by channel id (slot 0 unused).

// The element type the occupied slots first .. last-1 share; 0 when none is occupied or they differ.
// The caller holds the lock that guards the slots.
inline ChannelType commonSlotType(const DataChannel::ptr_t* channels, ChannelId first, ChannelId last)
{
    ChannelType common = 0;
    for (ChannelId id = first; id < last; ++id) {
        if (!channels[id])
            continue;
        if (common == 0)
            common = channels[id]->channelType();
        else if (common != channels[id]->channelType())
            return 0;
    }
    return common;
}

// The ids of the occupied slots 1 .. slotCount-1 whose kind meets kindMask, read under lock.
inline ChannelSet slotChannelSet(
    const DataChannel::ptr_t* channels, int32_t slotCount, SpinLock& lock, int32_t kindMask)
{
    ChannelSet set;
    SpinLockGuard guard(lock);
    for (ChannelId id = 1; id < slotCount; ++id) {
        if (channels[id] && (ChannelKindOf(id) & kindMask) != 0)
            set.insert(id);
    }
    return set;
}

// The pixel format of the occupied slots 1 .. slotCount-1 whose kind meets kindMask, in id order,
// read under lock.
inline PixelFormat slotPixelFormat(
    const DataChannel::ptr_t* channels, int32_t slotCount, SpinLock& lock, int32_t kindMask)
{
    ChannelEntry entries[PixelFormat::MaxEntries + 1];
    int32_t n = 0;
    {
        SpinLockGuard guard(lock);
        for (ChannelId id = 1; id < slotCount && n < PixelFormat::MaxEntries; ++id) {
            if (channels[id] && (ChannelKindOf(id) & kindMask) != 0)
                entries[n++] = ChannelEntry{id, channels[id]->channelType()};
        }
    }
    entries[n] = ChannelEntry{};
    PixelFormat format;
    format.clear();
    format.assign(entries);
    return format;
}

} // namespace Vemar::DataStorage
