#pragma once

#include "datastorage/vocabulary/ChannelId.h"

#include <cstdint>
#include <type_traits>
#include <vector>

// A set of channel ids (0..24) with its member count and its lowest and highest member, the
// iterator that walks it in ascending id order, and the plain list form of its members.
//
// Ids outside 0..24 are never members: inserting or erasing one is refused with a critical
// message and changes nothing (boundary code checks ids with IsValidChannelId first).

namespace Vemar::DataStorage {

class ChannelSetIterator;

class ChannelSet
{
public:
    ChannelSet() = default;
    // A count followed by that many ids: ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue).
    // Ids beyond the count are ignored, and a count beyond the ids given takes only the ids given.
    template <typename... Ids, typename = std::enable_if_t<(std::is_integral_v<Ids> && ...)>>
    explicit ChannelSet(int32_t count, Ids... ids)
    {
        const ChannelId list[] = {ChannelId(ids)..., ChannelId_End};
        for (int32_t i = 0; i < count && list[i] != ChannelId_End; ++i)
            insert(list[i]);
    }
    explicit ChannelSet(const std::vector<ChannelId>& ids) { insert(ids); }
    // A list ended by ChannelId_End; a null list gives the empty set.
    explicit ChannelSet(const ChannelId* ids) { insert(ids); }

    void clear();

    // Adds the id; true when it is a member afterwards (false only for an id outside 0..24).
    bool insert(ChannelId id);
    void insert(const std::vector<ChannelId>& ids);
    void insert(const ChannelId* ids);
    // Removes the id; true when it was a member.
    bool erase(ChannelId id);

    bool contains(ChannelId id) const { return IsValidChannelId(id) && flags_[id] != 0; }
    bool isEmpty() const { return count_ == 0; }
    int32_t count() const { return count_; }
    // Insertion treats a lowest or highest of 0 as unset, so inserting another id after id 0
    // moves them off 0; removals recompute them from the flags, counting id 0.
    ChannelId lowest() const { return lowest_; }
    ChannelId highest() const { return highest_; }

    ChannelSet& operator-=(const ChannelSet& other);
    ChannelSet& operator&=(const ChannelSet& other);
    ChannelSet& operator|=(const ChannelSet& other);

    // Equal members; lowest and highest are not compared.
    friend bool operator==(const ChannelSet& a, const ChannelSet& b);
    friend bool operator!=(const ChannelSet& a, const ChannelSet& b) { return !(a == b); }

    bool containsAll(const ChannelSet& other) const;
    bool containsAll(const std::vector<ChannelId>& ids) const;
    // The members whose kind bit (ChannelKind_*) is in `kindMask`.
    ChannelSet subsetOfKinds(int32_t kindMask) const;

    // The colour model the colour channels form: every channel of exactly one model (Gray, RGB,
    // CMYK, Lab or Indexed) and none of another; ids 0 and 13..24 do not count. 0 otherwise.
    ColorModel colorModel() const;
    // The same with at least one channel of the model instead of all of them.
    ColorModel partialColorModel() const;

    ChannelId updateLowest();
    ChannelId updateHighest();

    ChannelSetIterator begin() const;
    ChannelSetIterator end() const;

private:
    friend class ChannelSetIterator;

    uint32_t memberBits() const;
    // Removes the members that are (inOther) or are not (!inOther) members of other.
    ChannelSet& removeMembers(const ChannelSet& other, bool inOther);

    uint8_t flags_[ChannelIdCount] = {};
    int8_t count_ = 0;
    int8_t lowest_ = 0;
    int8_t highest_ = 0;
};

inline ChannelSet operator|(ChannelSet a, const ChannelSet& b)
{
    return a |= b;
}
inline ChannelSet operator&(ChannelSet a, const ChannelSet& b)
{
    return a &= b;
}
inline ChannelSet operator-(ChannelSet a, const ChannelSet& b)
{
    return a -= b;
}

// Walks the members of a set in ascending id order; the end position is 25.
class ChannelSetIterator
{
public:
    static constexpr ChannelId EndPosition = ChannelIdCount;

    // Starts at the first member at or after `start`.
    ChannelSetIterator(const ChannelSet& set, ChannelId start);

    ChannelId id() const { return id_; }
    bool atEnd() const { return id_ >= EndPosition; }
    // Moves from the current id to the first member at or after it (or to the end position).
    ChannelId skipToMember();

    ChannelId operator*() const { return id_; }
    ChannelSetIterator& operator++()
    {
        ++id_;
        skipToMember();
        return *this;
    }
    friend bool operator==(const ChannelSetIterator& a, const ChannelSetIterator& b) { return a.id_ == b.id_; }
    friend bool operator!=(const ChannelSetIterator& a, const ChannelSetIterator& b) { return a.id_ != b.id_; }

private:
    const ChannelSet* set_;
    ChannelId id_;
};

// The members of a set as a counted array, ascending when built from a set.
struct ChannelIdList
{
    int32_t count = 0;
    ChannelId ids[ChannelIdCount] = {};

    ChannelIdList() = default;
    explicit ChannelIdList(const ChannelSet& set);

    ChannelSet channelSet() const;
};

// The colour channels of a model, with Alpha added when `alpha` is set (never for Indexed).
// A model outside 0..5 is refused with a critical message and gives the empty set.
ChannelSet ChannelSetForModel(ColorModel model, bool alpha);

} // namespace Vemar::DataStorage
