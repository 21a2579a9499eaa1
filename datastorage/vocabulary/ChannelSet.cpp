/*
 * Stores a set of channel ids as one flag per id, with a cached count, lowest and highest member
 * that insertions and removals keep in step with the flags. Colour model detection packs the flags
 * into a bit mask and compares it with one mask per model. Iterators and id lists are built by
 * scanning the flags upwards, which gives the ascending order.
 */
#include "datastorage/vocabulary/ChannelSet.h"

#include "foundation/Diagnostics.h"

#include <algorithm>

namespace Vemar::DataStorage {

namespace {

// Ids run only to 24, so each valid id has its own bit in 32; a negative id must not be shifted.
constexpr uint32_t bit(ChannelId id)
{
    return uint32_t(1) << id;
}

constexpr uint32_t grayBits = bit(ChannelId_Gray);
constexpr uint32_t rgbBits = bit(ChannelId_Red) | bit(ChannelId_Green) | bit(ChannelId_Blue);
constexpr uint32_t cmykBits
    = bit(ChannelId_Cyan) | bit(ChannelId_Magenta) | bit(ChannelId_Yellow) | bit(ChannelId_Black);
constexpr uint32_t labBits = bit(ChannelId_L) | bit(ChannelId_A) | bit(ChannelId_B);
constexpr uint32_t indexedBits = bit(ChannelId_Indexed);

// The masks share no bits, so at most one model can pass the exclusivity test.
struct ModelChannels
{
    ColorModel model;
    uint32_t bits;
};

// In the order the models are tested; the exclusivity test makes the order irrelevant.
constexpr ModelChannels modelChannels[] = {
    {ColorModel_RGB, rgbBits},
    {ColorModel_CMYK, cmykBits},
    {ColorModel_Lab, labBits},
    {ColorModel_Gray, grayBits},
    {ColorModel_Indexed, indexedBits},
};

constexpr uint32_t allModelBits = grayBits | rgbBits | cmykBits | labBits | indexedBits;

} // namespace

void ChannelSet::clear()
{
    std::fill(std::begin(flags_), std::end(flags_), uint8_t(0));
    count_ = 0;
    lowest_ = 0;
    highest_ = 0;
}

bool ChannelSet::insert(ChannelId id)
{
    // The id indexes flags_ directly, so the range check has to come before the first access.
    VEMAR_CHECK(IsValidChannelId(id), "ChannelSet: invalid channel id %d\n", int(id));
    if (flags_[id] != 0)
        return true;
    flags_[id] = 1;
    ++count_;
    // A lowest or highest of 0 counts as unset.
    if (lowest_ == 0 || id < lowest_)
        lowest_ = int8_t(id);
    // Insertion order can therefore show in the bounds: 0 then 5 leaves lowest at 5, while 5 then
    // 0 leaves it at 0.
    if (highest_ == 0 || id > highest_)
        highest_ = int8_t(id);
    return true;
}

void ChannelSet::insert(const std::vector<ChannelId>& ids)
{
    for (ChannelId id : ids)
        insert(id);
}

void ChannelSet::insert(const ChannelId* ids)
{
    if (ids == nullptr)
        return;
    // The list must end with ChannelId_End, or the loop reads past it. An invalid id inside the
    // list is refused on its own and the walk goes on.
    for (; *ids != ChannelId_End; ++ids)
        insert(*ids);
}

bool ChannelSet::erase(ChannelId id)
{
    VEMAR_CHECK(IsValidChannelId(id), "ChannelSet: invalid channel id %d\n", int(id));
    if (flags_[id] == 0)
        return false;
    flags_[id] = 0;
    --count_;
    // A rescan is needed only when a bound itself goes. Removing the last member triggers both
    // rescans, which put the bounds back to 0.
    if (id == lowest_)
        updateLowest();
    if (id == highest_)
        updateHighest();
    return true;
}

// One pass serves both operators. For {2, 3, 4} and other {3, 13}, inOther leaves {2, 4} and
// !inOther leaves {3}. The rescans wait until the loop is done, so they see the final flags.
ChannelSet& ChannelSet::removeMembers(const ChannelSet& other, bool inOther)
{
    bool lowestGone = false;
    bool highestGone = false;
    for (ChannelId id = 0; id < ChannelIdCount; ++id) {
        if (flags_[id] != 0 && (other.flags_[id] != 0) == inOther) {
            flags_[id] = 0;
            --count_;
            lowestGone = lowestGone || id == lowest_;
            highestGone = highestGone || id == highest_;
        }
    }
    if (lowestGone)
        updateLowest();
    if (highestGone)
        updateHighest();
    return *this;
}

ChannelSet& ChannelSet::operator-=(const ChannelSet& other)
{
    return removeMembers(other, true);
}

ChannelSet& ChannelSet::operator&=(const ChannelSet& other)
{
    return removeMembers(other, false);
}

ChannelSet& ChannelSet::operator|=(const ChannelSet& other)
{
    for (ChannelId id = 0; id < ChannelIdCount; ++id) {
        // Going through insert keeps count and bounds right, and ids already held are not counted
        // twice.
        if (other.flags_[id] != 0)
            insert(id);
    }
    return *this;
}

bool operator==(const ChannelSet& a, const ChannelSet& b)
{
    return a.count_ == b.count_ && std::equal(std::begin(a.flags_), std::end(a.flags_), std::begin(b.flags_));
}

bool ChannelSet::containsAll(const ChannelSet& other) const
{
    // The intersection equals other only if other has no member outside this set; an empty other
    // is therefore contained in every set.
    ChannelSet common = *this;
    common &= other;
    return common == other;
}

bool ChannelSet::containsAll(const std::vector<ChannelId>& ids) const
{
    return std::all_of(ids.begin(), ids.end(), [this](ChannelId id) { return contains(id); });
}

ChannelSet ChannelSet::subsetOfKinds(int32_t kindMask) const
{
    ChannelSet result;
    for (ChannelId id = 0; id < ChannelIdCount; ++id) {
        if (flags_[id] != 0 && (ChannelKindOf(id) & kindMask) != 0)
            result.insert(id);
    }
    return result;
}

uint32_t ChannelSet::memberBits() const
{
    uint32_t bits = 0;
    for (ChannelId id = 0; id < ChannelIdCount; ++id) {
        if (flags_[id] != 0)
            bits |= bit(id);
    }
    return bits;
}

ColorModel ChannelSet::colorModel() const
{
    // Masking drops id 0 and ids 13..24, so {2, 3, 4, 13} still matches RGB. {2, 3} fails the
    // completeness test, and {2, 3, 4, 5} fails the exclusivity test for RGB and completeness for
    // CMYK.
    const uint32_t members = memberBits() & allModelBits;
    for (const ModelChannels& m : modelChannels) {
        if ((members & m.bits) == m.bits && (members & ~m.bits) == 0)
            return m.model;
    }
    return ColorModel_None;
}

ColorModel ChannelSet::partialColorModel() const
{
    const uint32_t members = memberBits() & allModelBits;
    for (const ModelChannels& m : modelChannels) {
        // {2, 3} gives RGB here, but {2, 5} mixes two models and gives none. The non-zero test
        // keeps an empty selection from matching the first model.
        if ((members & m.bits) != 0 && (members & ~m.bits) == 0)
            return m.model;
    }
    return ColorModel_None;
}

ChannelId ChannelSet::updateLowest()
{
    // A result of 0 means either an empty set or id 0 as the lowest member; isEmpty() tells them
    // apart.
    lowest_ = 0;
    for (ChannelId id = 0; id < ChannelIdCount; ++id) {
        if (flags_[id] != 0) {
            lowest_ = int8_t(id);
            break;
        }
    }
    return lowest_;
}

ChannelId ChannelSet::updateHighest()
{
    highest_ = 0;
    for (ChannelId id = ChannelIdCount - 1; id >= 0; --id) {
        if (flags_[id] != 0) {
            highest_ = int8_t(id);
            break;
        }
    }
    return highest_;
}

ChannelSetIterator ChannelSet::begin() const
{
    return ChannelSetIterator(*this, 0);
}

ChannelSetIterator ChannelSet::end() const
{
    return ChannelSetIterator(*this, ChannelSetIterator::EndPosition);
}

// Keeps a pointer to the set, which must outlive the iterator. On an empty set the skip runs to
// the end position, so begin() equals end().
ChannelSetIterator::ChannelSetIterator(const ChannelSet& set, ChannelId start)
    : set_(&set)
    , id_(std::clamp<ChannelId>(start, 0, EndPosition))
{
    skipToMember();
}

ChannelId ChannelSetIterator::skipToMember()
{
    if (id_ < 0)
        id_ = 0;
    // The position test must come first, because EndPosition is one past the last flag.
    while (id_ < EndPosition && set_->flags_[id_] == 0)
        ++id_;
    // Incrementing an iterator already at the end gives 26; pulling it back to 25 keeps it equal
    // to end().
    if (id_ > EndPosition)
        id_ = EndPosition;
    return id_;
}

ChannelIdList::ChannelIdList(const ChannelSet& set)
{
    for (ChannelId id : set)
        ids[count++] = id;
}

ChannelSet ChannelIdList::channelSet() const
{
    ChannelSet set;
    // count is a public field, so it is clamped to the array before any id is read. Repeated ids
    // merge in the set.
    const int32_t n = std::clamp<int32_t>(count, 0, ChannelIdCount);
    for (int32_t i = 0; i < n; ++i)
        set.insert(ids[i]);
    return set;
}

ChannelSet ChannelSetForModel(ColorModel model, bool alpha)
{
    // Indexed images take no alpha channel.
    static const std::vector<ChannelId> lists[2][ColorModelCount] = {
        {
            {},
            {ChannelId_Gray},
            {ChannelId_Red, ChannelId_Green, ChannelId_Blue},
            {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black},
            {ChannelId_L, ChannelId_A, ChannelId_B},
            {ChannelId_Indexed},
        },
        {
            {},
            {ChannelId_Gray, ChannelId_Alpha},
            {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha},
            {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black, ChannelId_Alpha},
            {ChannelId_L, ChannelId_A, ChannelId_B, ChannelId_Alpha},
            {ChannelId_Indexed},
        },
    };
    // The model is a column index into the lists, whose order must follow the ColorModel values,
    // so it is checked first. RGB with alpha reads lists[1][2] and gives {2, 3, 4, 13}.
    VEMAR_CHECK_RETURN(
        IsValidColorModel(model), ChannelSet(), "ChannelSetForModel: invalid colour model %d\n", int(model));
    return ChannelSet(lists[alpha ? 1 : 0][model]);
}

} // namespace Vemar::DataStorage
