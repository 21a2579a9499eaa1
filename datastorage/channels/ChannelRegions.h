#pragma once

#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/geometry/DataRegion.h"

// Which channels of an image changed, and where: one region shared by all colour and index
// channels (ids 1..12) and one each for Alpha, Mask, Selection and Extra (ids 13..16). Other ids
// have no region of their own and always read as empty. A plane pyramid keeps one per level as
// its stale areas; the change-driven copies take one as the description of what to copy.
//
// Regions of channels that leave the set keep their rectangles; they are only replaced by the
// next reset or emptied by a reset with an empty rectangle.

namespace Vemar::DataStorage {

class ChannelRegions
{
public:
    // Records a change of the channels of `set` inside `rect`; true when some region grew.
    bool add(const ChannelSet& set, const DataRect& rect);
    // With a non-empty `rect`: the channels of `set` changed exactly inside `rect` (and the set
    // becomes `set`). With an empty `rect`: forgets the channels of `set`.
    void reset(const ChannelSet& set, const DataRect& rect);
    void clear();

    const ChannelSet& channels() const { return channels_; }
    ChannelSet& channels() { return channels_; }

    // The region of an id: the colour region for 1..12, its own for 13..16, a shared empty
    // region for everything else.
    const DataRegion& region(ChannelId id) const;
    // The same for writing; null for ids without a region of their own.
    DataRegion* mutableRegion(ChannelId id);

    const DataRegion& colorRegion() const { return color_; }
    DataRegion& colorRegion() { return color_; }

    static constexpr int SpecialCount = 4;

private:
    static bool isSpecial(ChannelId id) { return id >= ChannelId_Alpha && id <= ChannelId_Extra; }

    ChannelSet channels_;
    DataRegion color_;
    DataRegion special_[SpecialCount]; // ids 13..16, index id - 13
};

} // namespace Vemar::DataStorage
