/*
 * Holds an image's channels in a fixed array of counted handles and keeps a cached channel count
 * and common type in step as slots are filled and emptied. The constructors set the geometry first
 * and then fill the slots through addChannel or setChannel, which maintain both cached values.
 * Write access goes through replaceShared, which gives the plane a channel object of its own when
 * the current one has other holders. Assignment and resize build a complete second plane and
 * exchange it with this one through swap, so the old channels are released with that temporary.
 */
#include "datastorage/channels/PixelPlane.h"

#include "datastorage/channels/ChannelSlots.h"

#include "cmm/Signatures.h"

#include <utility>

namespace Vemar::DataStorage {

namespace {

int32_t tilesFor(int32_t extent)
{
    // Rounds up to whole tiles: 64 gives 1, 65 gives (65 + 63) / 64 = 2, and 0 gives 0. The sum is
    // formed in 64 bits because adding 63 to an extent near the int32_t maximum would overflow.
    return int32_t((int64_t(extent) + 63) / 64);
}

} // namespace

PixelPlane::PixelPlane() = default;

PixelPlane::PixelPlane(const PixelPlane& other)
    : RefCounted(other)
    , width_(other.width_)
    , height_(other.height_)
    , tilesAcross_(other.tilesAcross_)
    , tilesDown_(other.tilesDown_)
    , channelCount_(other.channelCount_)
    , type_(other.type_)
    , palette_(other.palette_)
    , profile_(other.profile_)
{
    SpinLockGuard guard(other.lock_);
    // From here on each channel present has at least two holders, so the first channelForWrite on
    // either plane replaces that plane's handle and leaves the other plane's channel alone.
    for (int32_t i = 0; i < SlotCount; ++i)
        channels_[i] = other.channels_[i];
}

PixelPlane::PixelPlane(const DataPalette::ptr_t& palette, QSize size, const ProfilePtr& profile)
    : type_(ChannelType_u8)
    , palette_(palette)
    , profile_(profile)
{
    // Must come before addChannel, which creates the zero channel from the plane's current width
    // and height.
    setGeometry(size.width(), size.height());
    addChannel(ChannelId_Indexed, ChannelType_u8);
}

PixelPlane::PixelPlane(const ChannelSet& set, ChannelType type, QSize size, const ProfilePtr& profile)
    : profile_(profile)
{
    setGeometry(size.width(), size.height());
    for (ChannelId id : set)
        addChannel(id, type);
}

PixelPlane::PixelPlane(const DataChannel& indexed, const DataPalette::ptr_t& palette, const ProfilePtr& profile)
    : type_(indexed.channelType())
    , palette_(palette)
    , profile_(profile)
{
    setGeometry(indexed.width(), indexed.height());
    setChannel(ChannelId_Indexed, indexed);
}

PixelPlane::PixelPlane(const DataChannel& channel, ChannelId id)
    : type_(channel.channelType())
{
    setGeometry(channel.width(), channel.height());
    setChannel(id, channel);
}

PixelPlane::PixelPlane(const PixelFormat& format, QSize size, const ProfilePtr& profile)
    : profile_(profile)
{
    setGeometry(size.width(), size.height());
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelEntry& entry = format.entry(i);
        if (entry.id != ChannelId_None)
            addChannel(entry.id, entry.type);
    }
}

PixelPlane::~PixelPlane()
{
    // Channels go first, from the last slot down, then the profile and the palette; this is the
    // reverse of their declaration order.
    for (int32_t i = SlotCount - 1; i >= 0; --i)
        channels_[i].reset();
    profile_.reset();
    palette_.reset();
}

PixelPlane& PixelPlane::operator=(const PixelPlane& other)
{
    if (this != &other) {
        // The copy constructor has given up other's lock before swap takes this plane's, so the
        // two are not held together here. The previous channels leave with the temporary, after
        // swap has released its locks.
        PixelPlane copy(other);
        swap(copy);
    }
    return *this;
}

// Touches no channel: those already in the slots keep their own size, so callers set the geometry
// before filling slots or together with the first channel.
void PixelPlane::setGeometry(int32_t width, int32_t height)
{
    width_ = width;
    height_ = height;
    tilesAcross_ = tilesFor(width);
    tilesDown_ = tilesFor(height);
}

// Leaves channelCount_ alone: addChannel counts the new channel itself, and resize copies the
// whole count beforehand.
void PixelPlane::putZeroChannel(ChannelId id, ChannelType type)
{
    channels_[id] = DataChannel::ptr_t(new DataChannel(QSize(width_, height_), type));
}

void PixelPlane::recomputeType()
{
    if (channelCount_ == 0) {
        type_ = 0;
        return;
    }
    // Removing a channel cannot make the remaining ones differ, so a known common type stays
    // valid. Only a mixed plane needs the scan: with u8, u16 and u8 channels, removing the u16 one
    // makes the type u8 again.
    if (type_ != 0)
        return;
    ChannelType common = 0;
    for (const DataChannel::ptr_t& channel : channels_) {
        if (!channel)
            continue;
        if (common == 0) {
            common = channel->channelType();
        } else if (channel->channelType() != common) {
            // The type is already 0 at this point, so leaving early keeps the plane marked as
            // mixed.
            return;
        }
    }
    type_ = common;
}

void PixelPlane::setChannel(ChannelId id, const DataChannel& channel)
{
    if (!IsValidChannelId(id))
        return;
    // The copy is made before the lock is taken: it walks the source's tiles under its own lock.
    DataChannel::ptr_t copy(new DataChannel(channel));
    SpinLockGuard guard(lock_);
    if (!channels_[id])
        ++channelCount_;
    channels_[id] = copy;
    // A count of 1 covers both the first channel and the replacement of the only one, so the
    // geometry follows the new channel in either case. With other channels present the size is not
    // checked, and the caller has to pass a channel that matches the plane.
    if (channelCount_ == 1) {
        type_ = channel.channelType();
        setGeometry(channel.width(), channel.height());
    } else if (channel.channelType() != type_) {
        type_ = 0;
    }
}

void PixelPlane::addChannel(ChannelId id, ChannelType type)
{
    if (!IsValidChannelId(id))
        return;
    SpinLockGuard guard(lock_);
    DataChannel::ptr_t& slot = channels_[id];
    // A channel that already has the type keeps its contents; it is not cleared to zero.
    if (slot && slot->channelType() == type)
        return;
    if (slot) {
        // The conversion goes into a new object, so other holders of the old channel keep their
        // data and type.
        slot = DataChannel::ptr_t(new DataChannel(*slot, type));
    } else {
        putZeroChannel(id, type);
        ++channelCount_;
    }
    if (channelCount_ == 1)
        type_ = type;
    else if (type_ != type)
        type_ = 0;
}

void PixelPlane::removeChannel(ChannelId id)
{
    if (!IsValidChannelId(id))
        return;
    SpinLockGuard guard(lock_);
    if (channels_[id]) {
        --channelCount_;
        channels_[id].reset();
    }
    // Runs after the count has been lowered, since a count of 0 is what resets the type of an
    // emptied plane.
    recomputeType();
}

bool PixelPlane::hasChannel(ChannelId id) const
{
    if (!IsValidChannelId(id))
        return false;
    SpinLockGuard guard(lock_);
    return bool(channels_[id]);
}

DataChannel* PixelPlane::channel(ChannelId id) const
{
    if (!IsValidChannelId(id))
        return nullptr;
    SpinLockGuard guard(lock_);
    return channels_[id].get();
}

DataChannel* PixelPlane::channel(const DataRect&, ChannelId id) const
{
    return channel(id);
}

DataChannel* PixelPlane::replaceShared(ChannelId id, bool zero)
{
    if (!IsValidChannelId(id))
        return nullptr;
    SpinLockGuard guard(lock_);
    DataChannel::ptr_t& slot = channels_[id];
    if (!slot)
        return nullptr;
    // The slot's own handle accounts for one reference, so 2 or more means that somebody else
    // holds the channel too. An unshared channel is returned as it is even when zero is set, so a
    // caller about to overwrite it must not expect zeros.
    if (slot->refCount() >= 2) {
        if (zero)
            slot = DataChannel::ptr_t(new DataChannel(slot->size(), slot->channelType()));
        else
            slot = DataChannel::ptr_t(new DataChannel(*slot));
    }
    return slot.get();
}

DataChannel* PixelPlane::channelForWrite(ChannelId id)
{
    return replaceShared(id, false);
}

DataChannel* PixelPlane::channelForWrite(const DataRect& rect, ChannelId id)
{
    // Only an exact match counts as the whole plane; a rectangle that reaches beyond the bounds is
    // treated as a partial write and keeps the contents.
    return replaceShared(id, rect == bounds());
}

DataChannel* PixelPlane::channelForWrite(const DataRegion&, ChannelId id)
{
    return replaceShared(id, false);
}

DataChannel* PixelPlane::channelForOverwrite(ChannelId id)
{
    return replaceShared(id, true);
}

void PixelPlane::swapChannelSlot(ChannelId id, DataChannel::ptr_t& channel)
{
    if (!IsValidChannelId(id))
        return;
    SpinLockGuard guard(lock_);
    std::swap(channels_[id], channel);
}

void PixelPlane::swapChannel(ChannelId id, PixelPlane& other)
{
    swapChannels(id, other, id);
}

void PixelPlane::swapChannels(ChannelId a, PixelPlane& other, ChannelId b)
{
    if (!IsValidChannelId(a) || !IsValidChannelId(b))
        return;
    // Within one plane there is a single lock, so it is taken once here instead of going through
    // the two-plane path below.
    if (&other == this) {
        if (a == b)
            return;
        SpinLockGuard guard(lock_);
        std::swap(channels_[a], channels_[b]);
        return;
    }
    SpinLockGuard otherGuard(other.lock_);
    // swapChannelSlot takes this plane's lock itself, which is why only the other plane's is taken
    // above.
    swapChannelSlot(a, other.channels_[b]);
}

ChannelSet PixelPlane::channelSet(int32_t kindMask) const
{
    return slotChannelSet(channels_, SlotCount, lock_, kindMask);
}

ChannelType PixelPlane::channelType(ChannelId id) const
{
    if (id == ChannelId_None)
        return type_;
    if (!IsValidChannelId(id))
        return 0;
    SpinLockGuard guard(lock_);
    return channels_[id] ? channels_[id]->channelType() : 0;
}

ChannelType PixelPlane::colorChannelType() const
{
    if (type_ != 0)
        return type_;
    // A type of 0 may come from channels outside the id range passed below, so that range is
    // examined on its own.
    SpinLockGuard guard(lock_);
    return commonSlotType(channels_, ChannelId_Gray, ChannelId_Indexed + 1);
}

PixelFormat PixelPlane::pixelFormat(int32_t kindMask) const
{
    return slotPixelFormat(channels_, SlotCount, lock_, kindMask);
}

bool PixelPlane::isConsistent() const
{
    int32_t present = 0;
    for (const DataChannel::ptr_t& channel : channels_) {
        if (!channel)
            continue;
        ++present;
        // Compares tile counts, not pixel sizes: channels 65 and 128 elements wide both span 2
        // tiles and pass together.
        if (channel->tilesAcross() != tilesAcross_ || channel->tilesDown() != tilesDown_)
            return false;
    }
    return present == channelCount_;
}

// Geometry is not compared by itself, so two planes without channels and with the same profile
// object count as the same whatever their sizes.
bool PixelPlane::isSameAs(const PixelPlane& other) const
{
    if (&other == this)
        return true;
    if (profile_ != other.profile_)
        return false;
    SpinLockGuard guard(lock_);
    SpinLockGuard otherGuard(other.lock_);
    for (int32_t id = 0; id < SlotCount; ++id) {
        const DataChannel* a = channels_[id].get();
        const DataChannel* b = other.channels_[id].get();
        if (!a && !b)
            continue;
        if (!a || !b || !a->sameTiles(*b))
            return false;
    }
    return true;
}

void PixelPlane::differenceRegion(const PixelPlane& other, DataRegion& region) const
{
    region.clear();
    if (&other == this)
        return;
    // Measured in pixels but rounded up to tiles: a plane 100 wide has 2 tiles across and gives a
    // width of 128.
    const DataRect whole(0, 0, int32_t(int64_t(tilesAcross_) * 64), int32_t(int64_t(tilesDown_) * 64));
    if (profile_ != other.profile_) {
        region = whole;
        return;
    }
    SpinLockGuard guard(lock_);
    SpinLockGuard otherGuard(other.lock_);
    for (int32_t id = 0; id < SlotCount; ++id) {
        const DataChannel* a = channels_[id].get();
        const DataChannel* b = other.channels_[id].get();
        if (a && b) {
            // The region is cleared only once, at the start, and the same object is passed for
            // each channel present in both planes.
            a->diffTiles(*b, region);
        } else if (a || b) {
            region = whole;
            return;
        }
    }
}

// The lock and the reference count stay with their objects, so existing handles to either plane
// remain valid and simply see the other's contents.
void PixelPlane::swap(PixelPlane& other)
{
    if (&other == this)
        return;
    SpinLockGuard guard(lock_);
    SpinLockGuard otherGuard(other.lock_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(tilesAcross_, other.tilesAcross_);
    std::swap(tilesDown_, other.tilesDown_);
    std::swap(channelCount_, other.channelCount_);
    std::swap(type_, other.type_);
    std::swap(palette_, other.palette_);
    std::swap(profile_, other.profile_);
    for (int32_t i = 0; i < SlotCount; ++i)
        std::swap(channels_[i], other.channels_[i]);
}

void PixelPlane::resize(QSize size, bool keep)
{
    PixelPlane resized;
    resized.setGeometry(size.width(), size.height());
    // Count and type can be copied up front because each occupied slot below yields exactly one
    // channel of its old type.
    resized.channelCount_ = channelCount_;
    resized.type_ = type_;
    resized.palette_ = palette_;
    resized.profile_ = profile_;
    {
        // The inner scope ends the lock before swap takes it again. Until that swap this plane is
        // only read, so an exception while creating a channel leaves it unchanged.
        SpinLockGuard guard(lock_);
        for (int32_t id = 0; id < SlotCount; ++id) {
            const DataChannel::ptr_t& old = channels_[id];
            if (!old)
                continue;
            // A channel that already has the new size is shared by handle, and its contents stay
            // even when keep is false.
            if (old->width() == size.width() && old->height() == size.height()) {
                resized.channels_[id] = old;
            } else if (keep) {
                // The resize is done on a separate object because others may hold the old channel
                // and must not see its size change.
                DataChannel::ptr_t own(new DataChannel(*old));
                own->resize(size, true);
                resized.channels_[id] = own;
            } else {
                resized.putZeroChannel(id, old->channelType());
            }
        }
    }
    swap(resized);
}

bool PixelPlane::setType(ChannelType type, bool convert)
{
    bool failed = false;
    SpinLockGuard guard(lock_);
    for (DataChannel::ptr_t& slot : channels_) {
        if (!slot || slot->channelType() == type)
            continue;
        // Goes on with the remaining slots after a failure, so other channels may have changed
        // type even when the call returns false.
        if (!isNumericChannelType(type) || !isNumericChannelType(slot->channelType())) {
            failed = true;
            continue;
        }
        // Without convert the old contents are dropped and the slot gets a zero channel of the
        // same size. Either way the slot holds a new object, so channel pointers obtained earlier
        // no longer refer to it.
        if (convert)
            slot = DataChannel::ptr_t(new DataChannel(*slot, type));
        else
            slot = DataChannel::ptr_t(new DataChannel(slot->size(), type));
    }
    if (!failed)
        type_ = type;
    return !failed || !convert;
}

void PixelPlane::setPalette(const DataPalette::ptr_t& palette)
{
    // An equal palette leaves the current object in place, so palette() may go on returning a
    // different object from the one passed in.
    if (SamePalette(palette_, palette))
        return;
    palette_ = palette;
}

void PixelPlane::setProfile(const ProfilePtr& profile)
{
    if (profile_ != profile)
        profile_ = profile;
}

bool ProfileFitsModel(ColorModel model, const PixelPlane::ProfilePtr& profile)
{
    uint32_t wanted = 0;
    switch (model) {
    case ColorModel_Gray:
        wanted = Vemar::CMM::MakeSignature("GRAY");
        break;
    case ColorModel_RGB:
    case ColorModel_Indexed:
        // Colour space signatures have four characters, so the trailing blank is part of the
        // comparison.
        wanted = Vemar::CMM::MakeSignature("RGB ");
        break;
    case ColorModel_CMYK:
        wanted = Vemar::CMM::MakeSignature("CMYK");
        break;
    case ColorModel_Lab:
        wanted = Vemar::CMM::MakeSignature("Lab ");
        break;
    default:
        return false;
    }
    return profile->ColorSpace() == wanted;
}

bool ProfileFitsChannels(const PixelPlane& plane, const PixelPlane::ProfilePtr& profile)
{
    // Both extents must be 0 for the plane to count as empty. The null test also protects the call
    // below, which dereferences the profile.
    if ((plane.width() == 0 && plane.height() == 0) || !profile)
        return true;
    return ProfileFitsModel(plane.channelSet(7).colorModel(), profile);
}

bool SamePalette(const DataPalette::ptr_t& a, const DataPalette::ptr_t& b)
{
    // Comparing the handles first also makes two null palettes equal; after the next test both
    // exist and can be dereferenced.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return *a == *b;
}

} // namespace Vemar::DataStorage
