#pragma once

#include "cmm/Profile.h"
#include "datastorage/channels/ChannelRegions.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/DataPalette.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/PixelFormat.h"
#include "datastorage/channels/PixelPlane.h"

#include <QSize>

#include <cstdint>
#include <vector>

// The second multi-resolution container: each level is one whole PixelPlane with a record of
// where, per channel kind, that level is stale. Level 0 always holds the data; writers record
// their changes with markChanged, which marks every coarser level at its own scale, and readers
// bring a coarser level up to date for the area and channels they need with ensureValid, tile by
// tile from the next finer level, recursively down to level 0. On level 0 the record holds the
// changes a reader has not consumed yet.
//
// The colour channels share one stale region in the record. A level also remembers, per colour
// channel, which parts of that region it has already rebuilt for it, so a request rebuilds exactly
// the channels that are stale and the shared region is cleared only where every colour channel of
// the record has been rebuilt.
//
// No lock of its own: one thread uses a plane pyramid at a time (the planes' own locks are taken
// inside the plane operations).

namespace Vemar::DataStorage {

class DataPyramid;
class PlanePyramid;

class PlaneLevel
{
public:
    using ProfilePtr = PixelPlane::ProfilePtr;

    PlaneLevel() = default;
    PlaneLevel(const PlaneLevel& other);
    PlaneLevel& operator=(const PlaneLevel& other);
    void swap(PlaneLevel& other);

    PlanePyramid* owner() const { return owner_; }
    int32_t index() const { return index_; }
    PixelPlane& plane() { return plane_; }
    const PixelPlane& plane() const { return plane_; }
    const ChannelRegions& stale() const { return stale_; }

    // A new plane of the format; the record says its colour and special channels are stale
    // everywhere.
    void init(PlanePyramid* owner, int32_t index, const PixelFormat& format, QSize size, const ProfilePtr& profile);
    // The plane becomes the pyramid's level `index`, a copy of the plane, or a copy of the other
    // plane pyramid's level `index`; the record is cleared on level 0 and wholly stale elsewhere.
    void init(PlanePyramid* owner, int32_t index, DataPyramid& pyramid);
    void init(PlanePyramid* owner, int32_t index, const PixelPlane& plane);
    void init(PlanePyramid* owner, int32_t index, const PlanePyramid& other);

    // Brings the channels of the set (colour ids, then 13..16) up to date over the area and
    // consumes the area from the record. Returns the level's plane.
    PixelPlane& ensureValid(const DataRect& rect, const ChannelSet& set);
    PixelPlane& ensureValid(const DataRegion& region, const ChannelSet& set);
    // The record's channels, each over its own region of the given record.
    PixelPlane& ensureValid(const ChannelRegions& regions);
    PixelPlane& ensureValidChannel(const DataRect& rect, ChannelId id, bool clearStale);
    PixelPlane& ensureValidChannel(const DataRegion& region, ChannelId id, bool clearStale);

private:
    friend class PlanePyramid;

    static constexpr int32_t ColorSlots = ChannelId_Indexed + 1;

    // Record changes go through these so that the rebuilt-colour areas stay consistent.
    // markStale records the channels of the set as changed over the region and answers whether any
    // of them became stale somewhere it was not (a coarser level then needs the change too).
    bool markStale(const ChannelSet& set, const DataRegion& region);
    void resetStale(const ChannelSet& set, const DataRect& rect);
    void clearStale();

    // Where channel id is still stale on this level.
    DataRegion staleFor(ChannelId id) const;
    void rebuild(const DataRect& rect, ChannelId id, bool clearStale);
    void consume(const DataRect& rect, ChannelId id);

    PlanePyramid* owner_ = nullptr;
    int32_t index_ = -1;
    PixelPlane plane_;
    ChannelRegions stale_;
    // Per colour id: the parts of the shared colour region already rebuilt (or consumed) for it.
    DataRegion colorDone_[ColorSlots];
};

class PlanePyramid
{
public:
    using ProfilePtr = PixelPlane::ProfilePtr;

    // A coarsest size of -1, or anything up to 64, means no limit; above 64 the levels stop at the
    // one whose tile count that size squared would have.
    PlanePyramid() = default;
    PlanePyramid(const ChannelSet& set, ChannelType type, QSize size, const ProfilePtr& profile, int32_t coarsest = -1);
    PlanePyramid(const PixelFormat& format, QSize size, const ProfilePtr& profile, int32_t coarsest = -1);
    // Level 0 shares the plane's channels; coarser levels are new planes, wholly stale.
    explicit PlanePyramid(const PixelPlane& plane, int32_t coarsest = -1);
    // Level 0 is a snapshot of the pyramid's level 0.
    explicit PlanePyramid(DataPyramid& pyramid, int32_t coarsest = -1);
    // Level 0 is a copy of the other's level-0 plane; a negative coarsest takes the other's.
    PlanePyramid(const PlanePyramid& other, int32_t coarsest);
    PlanePyramid(const PlanePyramid& other);
    PlanePyramid& operator=(const PlanePyramid& other);
    PlanePyramid& operator=(DataPyramid& pyramid);
    PlanePyramid& operator=(const PixelPlane& plane);
    // Rebuilds from the other's level 0 with the other's coarsest size.
    void rebuildFrom(const PlanePyramid& other);

    void build(const PixelFormat& format, QSize size, const ProfilePtr& profile, int32_t coarsest);
    void build(const PixelPlane& plane, int32_t coarsest);
    void build(DataPyramid& pyramid, int32_t coarsest);
    void build(const PlanePyramid& other, int32_t coarsest);

    int32_t coarsest() const { return coarsest_; }
    int32_t levelCount() const { return int32_t(levels_.size()); }
    PlaneLevel& level(int32_t index) { return levels_[size_t(index)]; }
    const PlaneLevel& level(int32_t index) const { return levels_[size_t(index)]; }
    // {0, 0, w, h} of level 0; empty without levels.
    DataRect bounds() const;

    // Records a change of level 0 on every level at its scale, tile aligned. With level0Clean
    // level 0's record is cleared (the writer has nothing for a reader of level 0 to consume).
    void markChanged(const DataRect& rect, const ChannelSet& set, bool level0Clean);
    void markChanged(const DataRegion& region, const ChannelSet& set, bool level0Clean);
    void markChanged(const ChannelRegions& regions, bool level0Clean);
    void markAllChanged(const ChannelSet& set, bool level0Clean);

    int32_t levelForScale(double& scale) const;
    int32_t coarsestLevelAtLeast(int32_t n) const;
    void setPalette(const DataPalette::ptr_t& palette);
    void setProfile(const ProfilePtr& profile);
    void clearLevels() { levels_.clear(); }
    void swap(PlanePyramid& other);

    // The number of levels for a level-0 size and a coarsest size.
    static int32_t levelCountFor(QSize size, int32_t coarsest);

private:
    void repointOwners();
    // Level sizes from a level-0 size (64 x 64 for a size without tiles).
    std::vector<QSize> levelSizes(QSize size, int32_t coarsest) const;

    int32_t coarsest_ = -1;
    std::vector<PlaneLevel> levels_;
};

} // namespace Vemar::DataStorage
