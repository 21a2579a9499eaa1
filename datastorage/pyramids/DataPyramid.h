#pragma once

#include "cmm/Profile.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/vocabulary/DataPalette.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// The image container: up to 17 channels (ids 0..16) at several resolutions. Level 0 is the full
// size and every further level halves both sides (rounded up) down to one tile. The current level
// holds the data; the others are built from it lazily, tile by tile and channel by channel, when
// somebody asks for an area. Writers mark what they change; the marks invalidate derived tiles and
// collect, in level-0 coordinates, the pending region that the signals announce.
//
// Every signal carries the next number of one process-wide transaction counter (1, 2, ...; 0 is
// never used; after 2147483647 comes -2147483648). Signals are emitted after every level lock has
// been released, so a directly connected receiver may read the pyramid in its slot.
//
// One thread uses a pyramid's own fields (current level, pending region, palette, profile,
// smoothing) at a time; the level locks guard the channel slots against other holders such as a
// PixelPlane taking a snapshot.

namespace Vemar::DataStorage {

class PixelPlane;
class PlaneLevel;

class DataPyramid : public QObject
{
    Q_OBJECT

public:
    using ProfilePtr = Vemar::CMM::cProfile::ptr_t;

    // No levels.
    DataPyramid();
    // Shares the other's channels level by level; the pending region is the whole image.
    DataPyramid(const DataPyramid& other);
    // Indexed: one 8-bit channel 12, smoothing off.
    DataPyramid(const DataPalette::ptr_t& palette, QSize size, const ProfilePtr& profile);
    DataPyramid(const ChannelSet& set, ChannelType type, QSize size, const ProfilePtr& profile);
    // Indexed, slot 12 of level 0 sharing the channel's tiles.
    DataPyramid(const DataChannel& indexed, const DataPalette::ptr_t& palette, const ProfilePtr& profile);
    DataPyramid(const DataChannel& channel, ChannelId id);
    DataPyramid(const PixelFormat& format, QSize size, const ProfilePtr& profile);
    // Level 0 refers to the plane's own channel objects (colour and special kinds).
    explicit DataPyramid(PixelPlane& plane);
    // Level 0 refers to the level's channel objects, each built over the whole level first.
    explicit DataPyramid(PyramidLevel& level);
    // One Alpha channel of the type.
    DataPyramid(ChannelType type, QSize size);
    // From a plane level's plane; with bringUpToDate the level is first validated for the plane's
    // colour and special channels.
    explicit DataPyramid(PlaneLevel& level, bool bringUpToDate = false);
    ~DataPyramid() override;

    DataPyramid& operator=(const DataPyramid&) = delete;

    // --- transaction numbers ---
    // The number after current: 1 after -1, and through the negative numbers after 2147483647.
    static int32_t followingTransaction(int32_t current);
    // Takes the next number of the process-wide counter (atomic).
    static int32_t nextTransaction();

    // --- format rules ---
    // Why setupLevels would refuse the format (its fatal message), or an empty string. Callers that
    // build pyramids from outside input test this first and refuse cleanly.
    static QString formatProblem(const PixelFormat& format, bool hasPalette);

    // --- levels ---
    // Validates the format (a violation is a fatal message; see formatProblem), takes palette and
    // profile and builds the levels; sizes of 0 or less become 64 x 64.
    void setupLevels(int32_t width, int32_t height, const PixelFormat& format, const DataPalette::ptr_t& palette,
        const ProfilePtr& profile, bool skip);
    int32_t levelCount() const { return int32_t(levels_.size()); }
    PyramidLevel& level(int32_t index) { return *levels_[size_t(index)]; }
    const PyramidLevel& level(int32_t index) const { return *levels_[size_t(index)]; }
    int32_t currentLevel() const { return current_; }
    // Makes another level authoritative; with keepValid it is built whole first.
    void setCurrentLevel(int32_t index, bool keepValid);
    // The level for a zoom factor; scale becomes the factor still to apply on that level.
    int32_t levelForScale(double& scale) const;
    // The coarsest level (searching down to level 1) whose larger side is at least n; else 0.
    int32_t coarsestLevelAtLeast(int32_t n) const;
    // Zero channels of the same set and type at another size; both pyramids emit Recreated.
    void resize(QSize size);
    // Exchanges the content (not the pending regions); both emit Recreated with one number.
    void swap(DataPyramid& other);

    QSize size() const;
    DataRect bounds() const;
    const DataRegion& pendingRegion() const { return pending_; }
    const DataPalette::ptr_t& palette() const { return palette_; }
    const ProfilePtr& profile() const { return profile_; }
    int32_t smoothing() const { return smoothing_; }

    // --- channels of the current level ---
    DataChannel* channel(ChannelId id);
    DataChannel* channel(const DataRect& rect, ChannelId id);
    DataChannel* channelForWrite(ChannelId id);
    DataChannel* channelForWrite(const DataRect& rect, ChannelId id);
    DataChannel* detachChannel(ChannelId id);
    DataChannel* detachChannel(const DataRect& rect, ChannelId id);
    // Level 0's channels of the kinds; empty without levels.
    ChannelSet channelSet(int32_t kindMask) const;
    // Level 0's type of its first present channel; 0 without levels.
    ChannelType channelType() const;

    // --- content ---
    void setPalette(const DataPalette::ptr_t& palette);
    void setProfile(const ProfilePtr& profile);
    void setSmoothing(int32_t smoothing) { smoothing_ = smoothing; }
    void notifyUpdated();
    void notifyPaletteChanged();
    void notifyProfileChanged();
    // Shares the source's channels (this pyramid's level-0 ids) into the current level, marks the
    // region changed, takes palette and profile and emits one signal.
    void updateFrom(DataPyramid& source, const DataRegion& region);
    void updateFrom(PyramidLevel& source, const DataRegion& region);
    void updateFrom(PixelPlane& source, const DataRegion& region);
    void updateFrom(PlaneLevel& source, const DataRegion& region, bool bringUpToDate = false);
    // The current level's slot takes a copy of the channel (tiles shared); the region is marked
    // changed and Updated emitted when something is pending.
    void replaceChannel(ChannelId id, const DataChannel& channel, const DataRegion& region);
    // replaceChannel when the channel fits the current level whole (size, type, offset (0, 0), id
    // present) and the region covers the whole channel; otherwise false and nothing changes, and
    // the caller copies region by region.
    bool replaceChannelIfWhole(const DataChannel& channel, ChannelId id, const DataRegion& region, QPoint offset);

    // --- whole-pyramid copies (PyramidAssign.cpp) ---
    // Makes this pyramid equal to the source. When size, level count, first element type, colour
    // and alpha channel set and palette presence agree, the current level shares the source's
    // channel objects and only the area that differs (this level's pending changes plus the tiles
    // whose descriptors differ; everything when the profiles differ) is marked changed, followed by
    // one signal when something is pending or changed. Otherwise the pyramid is rebuilt as a copy of
    // the source and swapped in (Recreated). A pyramid that must change level does so as
    // setCurrentLevel does. Assigning a pyramid to itself does nothing.
    void assign(DataPyramid& source);
    // The level's owner gives palette, profile and smoothing; the level is built whole first.
    void assign(PyramidLevel& source);
    void assign(PixelPlane& source);
    // With bringUpToDate the plane level is first validated for its colour and alpha channels.
    void assign(PlaneLevel& source, bool bringUpToDate = false);
    // Replaces the only channel when the pyramid holds exactly one of the channel's size and type;
    // otherwise rebuilds: an indexed pyramid (keeping palette and profile) for an Indexed channel,
    // a one-channel pyramid of the same id, or an Alpha pyramid for no or several channels. A
    // channel that cannot make a pyramid (an Indexed channel that is not 8-bit, a raw type) is
    // refused with the format's critical message and nothing changes.
    void assign(const DataChannel& source);

    // --- comparisons (PyramidComparison.cpp) ---
    // PyramidLevel::differences / sameContent of level 0 of both (useLevel0) or of each current
    // level. A pyramid without levels differs wholly and has no same content.
    void levelDifferences(DataPyramid& other, DataRegion& region, bool useLevel0);
    bool sameContent(DataPyramid& other, bool useLevel0);

signals:
    void Recreated(int transaction);
    void Updated(int transaction);
    void PaletteChanged(int transaction);
    void ProfileChanged(int transaction);

private:
    friend class PyramidLevel;

    enum class Signal
    {
        Recreated,
        Updated,
        PaletteChanged,
        ProfileChanged,
    };

    PyramidLevel* currentLevelRecord();
    // Emits with a new number and clears the pending region.
    void announce(Signal signal);
    void announceWith(Signal signal, int32_t transaction);
    // Shares the level's or plane's channels into level 0 (constructors).
    void adoptLevel(PyramidLevel& level);
    void adoptPlane(PixelPlane& plane, const DataPalette::ptr_t& palette, const ProfilePtr& profile);
    void markRegion(const DataRegion& region, ChannelId id);
    // Takes palette and profile after an update and emits the one signal the change calls for.
    void finishUpdate(const DataPalette::ptr_t& palette, const ProfilePtr& profile);
    // assign's shared steps: move to the level, then take over the region's changes.
    void moveToLevel(int32_t index);
    // Where the level differs from the source's channels of the set, on top of what it already
    // had changed; the whole level when the two do not look alike (profile, smoothing).
    template <typename Source>
    static DataRegion changedFrom(PyramidLevel& mine, Source& source, const ChannelSet& set, bool lookAlike);
    // Whether a channel can become a pyramid of the given id; logs why not.
    static bool channelMakesPyramid(const DataChannel& channel, ChannelId id, bool indexed);

    DataRegion pending_;
    int32_t current_ = 0;
    std::vector<std::unique_ptr<PyramidLevel>> levels_;
    DataPalette::ptr_t palette_;
    ProfilePtr profile_;
    int32_t smoothing_ = 1;
};

} // namespace Vemar::DataStorage
