#include "datastorage/channels/ChannelRegions.h"

namespace Vemar::DataStorage {

namespace {

bool holdsColorIds(const ChannelSet& set)
{
    return !set.subsetOfKinds(ChannelKind_Color).isEmpty();
}

} // namespace

bool ChannelRegions::add(const ChannelSet& set, const DataRect& rect)
{
    if (rect.isEmpty() || set.isEmpty())
        return false;
    channels_ |= set;
    bool grew = false;
    if (holdsColorIds(set))
        grew = color_.add(rect);
    for (ChannelId id = ChannelId_Alpha; id <= ChannelId_Extra; ++id) {
        if (set.contains(id))
            grew = special_[id - ChannelId_Alpha].add(rect) || grew;
    }
    return grew;
}

void ChannelRegions::reset(const ChannelSet& set, const DataRect& rect)
{
    if (!rect.isEmpty()) {
        channels_ = set;
        if (holdsColorIds(set))
            color_ = rect;
        for (ChannelId id = ChannelId_Alpha; id <= ChannelId_Extra; ++id) {
            if (set.contains(id))
                special_[id - ChannelId_Alpha] = rect;
        }
        return;
    }
    const ChannelSet common = channels_ & set;
    if (common.isEmpty())
        return;
    const ChannelSet colorIds = common.subsetOfKinds(ChannelKind_Color);
    if (!colorIds.isEmpty()) {
        channels_ -= colorIds;
        color_.clear();
    }
    for (ChannelId id = ChannelId_Alpha; id <= ChannelId_Extra; ++id) {
        if (common.contains(id)) {
            channels_.erase(id);
            special_[id - ChannelId_Alpha].clear();
        }
    }
}

void ChannelRegions::clear()
{
    channels_.clear();
    color_.clear();
    for (DataRegion& r : special_)
        r.clear();
}

const DataRegion& ChannelRegions::region(ChannelId id) const
{
    if (IsColorChannelId(id))
        return color_;
    if (isSpecial(id))
        return special_[id - ChannelId_Alpha];
    // Never filled, and its cached bounds are never stale, so concurrent readers only read it.
    static const DataRegion empty;
    return empty;
}

DataRegion* ChannelRegions::mutableRegion(ChannelId id)
{
    if (IsColorChannelId(id))
        return &color_;
    if (isSpecial(id))
        return &special_[id - ChannelId_Alpha];
    return nullptr;
}

} // namespace Vemar::DataStorage
