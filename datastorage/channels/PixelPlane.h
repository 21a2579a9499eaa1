#pragma once

#include "cmm/Profile.h"
#include "datastorage/vocabulary/ChannelId.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/vocabulary/DataPalette.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/PixelFormat.h"
#include "foundation/RefCounted.h"
#include "foundation/SpinLock.h"

#include <QSize>

#include <cstdint>

// A single-resolution image: one size, up to 25 channels addressed by ChannelId, an optional
// palette and an optional colour profile. It owns no pixel memory itself: each slot holds a
// counted reference to a DataChannel, so copying a plane only adds references. A plane that wants
// to change a channel that somebody else also references first takes a channel of its own, which
// still shares the old channel's tiles until a tile is written.
//
// Locking: the spin lock guards the channel slots, the channel count and the common type, and is
// held through a SpinLockGuard for each operation. Geometry, palette and profile change only in
// constructors, swap and the unlocked setters, and are read without the lock. Channel pointers
// handed out carry no reference: the caller must not replace that slot from another thread while
// using one. Lock order: swap, isSameAs and differenceRegion take this plane's lock, then the
// other's; swapChannel and swapChannels take the other's, then this one's.

namespace Vemar::DataStorage {

class DataPyramid;
class PyramidLevel;

class PixelPlane : public RefCounted<MultiThreadedLocks>
{
public:
    using ptr_t = IntrusivePtr<PixelPlane>;
    using ProfilePtr = Vemar::CMM::cProfile::ptr_t;

    static constexpr int32_t SlotCount = ChannelIdCount;

    PixelPlane();
    // Shares every channel object, the palette and the profile of other.
    PixelPlane(const PixelPlane& other);
    // An indexed plane: one 8-bit zero channel in the Indexed slot.
    PixelPlane(const DataPalette::ptr_t& palette, QSize size, const ProfilePtr& profile);
    // Zero channels of one type for every member of the set.
    PixelPlane(const ChannelSet& set, ChannelType type, QSize size, const ProfilePtr& profile);
    // The Indexed slot shares the tiles of the given channel.
    PixelPlane(const DataChannel& indexed, const DataPalette::ptr_t& palette, const ProfilePtr& profile);
    PixelPlane(const DataChannel& channel, ChannelId id);
    // Zero channels for every entry of the format with an id other than 0, each of its entry's type
    // (a repeated id ends with its last entry's type); the byte offsets play no role.
    PixelPlane(const PixelFormat& format, QSize size, const ProfilePtr& profile);
    // Snapshots of a pyramid level (built on the spot when it is not the current level) and of a
    // pyramid's full-size level; the plane shares the level's channel objects.
    explicit PixelPlane(PyramidLevel& level);
    explicit PixelPlane(DataPyramid& pyramid);
    ~PixelPlane() override;

    PixelPlane& operator=(const PixelPlane& other);
    PixelPlane& operator=(PyramidLevel& level);
    PixelPlane& operator=(DataPyramid& pyramid);

    // --- geometry and shared attributes (read without the lock) ---
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    QSize size() const { return QSize(width_, height_); }
    DataRect bounds() const { return DataRect(0, 0, width_, height_); }
    int32_t tilesAcross() const { return tilesAcross_; }
    int32_t tilesDown() const { return tilesDown_; }
    int32_t channelCount() const { return channelCount_; }
    // The channels' common type, 0 when they differ or when there is none.
    ChannelType type() const { return type_; }
    const DataPalette::ptr_t& palette() const { return palette_; }
    const ProfilePtr& profile() const { return profile_; }

    // --- channel slots ---
    // The slot refers to a new channel that shares the given one's tiles. The first channel of an
    // empty plane sets the plane's geometry and type.
    void setChannel(ChannelId id, const DataChannel& channel);
    // A zero channel of the plane's size, or a converted copy when the slot holds another type.
    void addChannel(ChannelId id, ChannelType type);
    void removeChannel(ChannelId id);
    bool hasChannel(ChannelId id) const;
    DataChannel* channel(ChannelId id) const;
    // The rectangle is ignored; the form matches the pyramid level's lookup so that copy code
    // treats both sources alike.
    DataChannel* channel(const DataRect& rect, ChannelId id) const;
    // A channel only this plane references (a copy sharing the tiles when it was shared). The
    // slot must hold a channel.
    DataChannel* channelForWrite(ChannelId id);
    // With the whole plane as rectangle a shared channel is replaced by a zero channel instead,
    // because the caller is about to overwrite every element.
    DataChannel* channelForWrite(const DataRect& rect, ChannelId id);
    // The region form of the copy code: a region says nothing about whether every element will be
    // written, so it is ignored and the channel is made private as by channelForWrite(id).
    DataChannel* channelForWrite(const DataRegion& region, ChannelId id);
    // A shared channel is replaced by a zero channel of the same size and type.
    DataChannel* channelForOverwrite(ChannelId id);
    // Handle exchanges only: counts, types and geometry are not adjusted.
    void swapChannelSlot(ChannelId id, DataChannel::ptr_t& channel);
    void swapChannel(ChannelId id, PixelPlane& other);
    void swapChannels(ChannelId a, PixelPlane& other, ChannelId b);

    // --- queries ---
    // Present channels of ids 1..24 whose kind bit is in the mask (7: all).
    ChannelSet channelSet(int32_t kindMask) const;
    // The channel's type, 0 when absent; id 0 gives the plane's common type.
    ChannelType channelType(ChannelId id) const;
    ChannelType colorChannelType() const;
    // One entry per present channel of the kinds, ascending ids, each of its channel's type.
    PixelFormat pixelFormat(int32_t kindMask) const;
    bool isConsistent() const;
    // Same profile object and, id by id, the very same tiles. Palettes are not compared.
    bool isSameAs(const PixelPlane& other) const;
    // The tiles where the two planes differ, or the whole tile-rounded plane when the profiles
    // or the channel sets differ.
    void differenceRegion(const PixelPlane& other, DataRegion& region) const;

    // --- whole-plane changes ---
    void swap(PixelPlane& other);
    // With keep the overlapping whole tiles stay, anchored at the top-left corner; without it
    // every channel of another size becomes zero.
    void resize(QSize size, bool keep);
    // Raw channels cannot change type and make the call fail when converting; without convert the
    // result is true although such channels stay as they are.
    bool setType(ChannelType type, bool convert);
    void setPalette(const DataPalette::ptr_t& palette);
    void setProfile(const ProfilePtr& profile);

    SpinLock& lock() const { return lock_; }

private:
    // A pyramid built from or updated from a plane refers to the plane's channel objects under
    // the plane's lock.
    friend class DataPyramid;

    void setGeometry(int32_t width, int32_t height);
    // Lock held: the slot takes a new zero channel of the plane's size.
    void putZeroChannel(ChannelId id, ChannelType type);
    // Lock held: the type after a change, from the remaining channels in id order.
    void recomputeType();
    DataChannel* replaceShared(ChannelId id, bool zero);
    void snapshotOf(PyramidLevel& level, const DataPalette::ptr_t& palette, const ProfilePtr& profile);

    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t tilesAcross_ = 0;
    int32_t tilesDown_ = 0;
    int32_t channelCount_ = 0;
    ChannelType type_ = 0;
    DataPalette::ptr_t palette_;
    ProfilePtr profile_;
    DataChannel::ptr_t channels_[SlotCount];
    mutable SpinLock lock_;
};

// Whether the (non-null) profile's colour space suits the colour model: Gray wants 'GRAY', RGB
// and Indexed 'RGB ', CMYK 'CMYK', Lab 'Lab '; no other model has a profile.
bool ProfileFitsModel(ColorModel model, const PixelPlane::ProfilePtr& profile);

// Whether the profile's colour space suits the plane's colour channels: always for an empty
// plane or a null profile, otherwise as ProfileFitsModel.
bool ProfileFitsChannels(const PixelPlane& plane, const PixelPlane::ProfilePtr& profile);

// Palettes are the same when they are one object or both exist with equal count, smoothing flag
// and first count entries.
bool SamePalette(const DataPalette::ptr_t& a, const DataPalette::ptr_t& b);

} // namespace Vemar::DataStorage
