#include "processing/ProcessChannels.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/vocabulary/ElementConversion.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace Vemar::DataStorage {

namespace {

constexpr int32_t TileSide = DataChannel::TileSide;
constexpr int32_t MaxSources = 3;

int32_t floorToTile(int32_t v)
{
    return int32_t((int64_t(v) >> DataChannel::TileShift) << DataChannel::TileShift);
}

// Tile columns (or rows) that [low, high) spans; 1 when the two tile edges coincide.
int32_t tilesSpanned(int32_t low, int32_t high)
{
    const int32_t first = low / TileSide;
    const int32_t end = (high + TileSide - 1) / TileSide;
    return std::max(end - first, 1);
}

// P = r narrowed by the tile of each source that r's top-left corner lies in, then by the
// destination clip; the rest of r is split into bands and treated the same way.
void clipToTiles(const DataRect& r, std::vector<DataRect>& pieces, const DataRect& destinationClip,
    const DataRect* sourceClips, const QPoint* offsets, int count)
{
    DataRect p = r;
    for (int k = 0; k < count && !p.isEmpty(); ++k) {
        const int32_t dx = offsets[k].x();
        const int32_t dy = offsets[k].y();
        const int32_t tx = floorToTile(r.left + dx);
        const int32_t ty = floorToTile(r.top + dy);
        const DataRect tile = DataRect(tx, ty, tx + TileSide, ty + TileSide).intersected(sourceClips[k]);
        const DataRect m(tile.left - dx, tile.top - dy, tile.right - dx, tile.bottom - dy);
        p = p.intersected(m);
    }
    if (!p.isEmpty())
        p = p.intersected(destinationClip);
    pieces.push_back(p);
    if (r.isEmpty() || p.isEmpty() || p == r)
        return;
    if (r.top != p.top)
        clipToTiles(DataRect(r.left, r.top, r.right, p.top), pieces, destinationClip, sourceClips, offsets, count);
    if (r.left != p.left)
        clipToTiles(DataRect(r.left, p.top, p.left, p.bottom), pieces, destinationClip, sourceClips, offsets, count);
    if (r.right != p.right)
        clipToTiles(DataRect(p.right, p.top, r.right, p.bottom), pieces, destinationClip, sourceClips, offsets, count);
    if (r.bottom != p.bottom)
        clipToTiles(
            DataRect(r.left, p.bottom, r.right, r.bottom), pieces, destinationClip, sourceClips, offsets, count);
}

void checkType(const BaseDataProcessing& operation, int index, const DataChannel& channel)
{
    const ChannelType expected = operation.argumentType(index);
    if (channel.channelType() != expected)
        qFatal(
            "Different type of argument%d ( DataChannel: %d, Function: %d )\n", index, channel.channelType(), expected);
}

struct Source
{
    const DataChannel* channel = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    DataRect clip; // E in this source's coordinates
    QPoint offset; // destination to source coordinates
    TileReadAccess access;
    // The pin an earlier source of the piece holds on the very same tile, read through instead of
    // a pin of this source's own (null: the source reads through its access).
    const TileReadAccess* shared = nullptr;
    int32_t tile = 0;
    const uint8_t* element = nullptr; // the piece's first element
    bool uniform = false;
    // The destination itself at no offset, over a tile that holds data: its elements are read
    // through the destination's write access, so the tile takes no read pin of its own.
    bool viaWrite = false;
};

// One run of a driver.
class RegionRun
{
public:
    RegionRun(BaseDataProcessing& operation, const ProcessTarget& target, ProcessingProgress* progress)
        : operation_(operation)
        , target_(target)
        , dst_(*target.channel)
        , progress_(progress)
    { }

    void addSource(const ProcessSource& source)
    {
        Source& s = sources_[count_++];
        s.channel = source.channel;
        s.x = source.x;
        s.y = source.y;
    }

    void run();

private:
    bool clip();
    // False when a stop request ended the walk.
    bool walk(const DataRegion& region);
    void visitTile(const DataRect& r, int32_t column, int32_t row);
    void processPiece(const DataRect& piece, int32_t tile);
    TileReadAccess pinUnlessShared(int k, int32_t index);
    bool isDestinationTile(const TileDescriptor* descriptor, int32_t tile) const;
    bool sameElements(const Source& a, const Source& b, const DataRect& piece, int32_t tile) const;
    bool holdsAlready(const Source& s, const DataRect& piece, int32_t tile) const;
    void takeSource(const Source& s, const DataRect& piece, int32_t tile);
    void fillOutside(const DataRegion& clipped);

    int32_t shortcut()
    {
        const void* a[MaxSources];
        for (int k = 0; k < count_; ++k)
            a[k] = sources_[k].uniform ? sources_[k].element : nullptr;
        return count_ == 1 ? operation_.shortcut(a[0]) : operation_.shortcut(a[0], a[1], a[2]);
    }

    void process(void* dst, const ProcessingSize& size, int32_t tile)
    {
        if (count_ == 1)
            operation_.process(dst, sources_[0].element, &size, tile);
        else
            operation_.process(dst, sources_[0].element, sources_[1].element, sources_[2].element, &size, tile);
    }

    // Writes one element value over the piece: a whole tile becomes the shared uniform tile.
    void fillPiece(const DataRect& piece, int32_t tile, const void* value)
    {
        if (piece.width() == TileSide && piece.height() == TileSide) {
            dst_.setTileUniform(tile, value);
            return;
        }
        TileWriteAccess write(&dst_, uint32_t(tile), 0);
        const int32_t e = dst_.elementSize();
        FillElements(
            pieceAddress(write.data(), piece, e), value, e, int(piece.width()), int(piece.height()), TileSide * e);
    }

    static uint8_t* pieceAddress(void* tileData, const DataRect& piece, int32_t elementSize)
    {
        const int32_t offset = ((piece.top & (TileSide - 1)) * TileSide + (piece.left & (TileSide - 1))) * elementSize;
        return static_cast<uint8_t*>(tileData) + offset;
    }

    BaseDataProcessing& operation_;
    const ProcessTarget& target_;
    DataChannel& dst_;
    ProcessingProgress* progress_;
    Source sources_[MaxSources];
    int count_ = 0;
    // A copy-on-write copy of the destination, read by sources that are the destination at
    // another offset.
    DataChannel::ptr_t snapshot_;
    DataRect e_;
    bool aligned_ = true;
    bool alwaysCheck_ = false;
    std::vector<DataRect> pieces_;
};

void RegionRun::run()
{
    if (progress_ && progress_->stop.load())
        return;
    checkType(operation_, 0, dst_);
    if (target_.region.isEmpty())
        return;
    if (!clip())
        return;

    DataRegion clipped = target_.region;
    const bool wasClipped = clipped.bounds() != e_;
    if (wasClipped) {
        clipped.intersect(e_);
        e_ = clipped.bounds();
        if (e_.isEmpty())
            return;
    }

    for (int k = 0; k < count_; ++k) {
        Source& s = sources_[k];
        s.clip = DataRect(e_.left - s.x, e_.top - s.y, e_.right - s.x, e_.bottom - s.y);
        s.offset = QPoint(-s.x, -s.y);
        if (((e_.left - s.x) & (TileSide - 1)) != (e_.left & (TileSide - 1))
            || ((e_.top - s.y) & (TileSide - 1)) != (e_.top & (TileSide - 1)))
            aligned_ = false;
        if (s.channel == &dst_ && (s.x != 0 || s.y != 0)) {
            if (!snapshot_)
                snapshot_ = new DataChannel(dst_);
            s.channel = snapshot_.get();
        }
    }

    if (progress_) {
        int64_t total = 0;
        for (const DataRect& r : clipped)
            total += int64_t(tilesSpanned(r.left, r.right)) * tilesSpanned(r.top, r.bottom);
        QMutexLocker guard(&progress_->mutex);
        progress_->total = int32_t(std::min<int64_t>(total, INT32_MAX));
        progress_->done = 0;
    }

    alwaysCheck_ = operation_.alwaysCheckShortcut();
    if (walk(clipped) && wasClipped && target_.fillOutside)
        fillOutside(clipped);
}

// The region's bounds cut to the destination and to every source placed at its offset (64-bit,
// so no offset can overflow); false when nothing is left.
bool RegionRun::clip()
{
    const DataRect b = target_.region.bounds();
    int64_t left = std::max<int64_t>(b.left, 0);
    int64_t top = std::max<int64_t>(b.top, 0);
    int64_t right = std::min<int64_t>(b.right, dst_.width());
    int64_t bottom = std::min<int64_t>(b.bottom, dst_.height());
    for (int k = 0; k < count_; ++k) {
        const Source& s = sources_[k];
        checkType(operation_, k + 1, *s.channel);
        left = std::max<int64_t>(left, s.x);
        top = std::max<int64_t>(top, s.y);
        right = std::min<int64_t>(right, int64_t(s.x) + s.channel->width());
        bottom = std::min<int64_t>(bottom, int64_t(s.y) + s.channel->height());
    }
    if (left >= right || top >= bottom)
        return false;
    e_ = DataRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
    return true;
}

bool RegionRun::walk(const DataRegion& region)
{
    for (const DataRect& r : region) {
        const int32_t rowEnd = std::max(r.top / TileSide + 1, (r.bottom + TileSide - 1) / TileSide);
        const int32_t columnEnd = std::max(r.left / TileSide + 1, (r.right + TileSide - 1) / TileSide);
        for (int32_t row = r.top / TileSide; row < rowEnd; ++row) {
            for (int32_t column = r.left / TileSide; column < columnEnd; ++column) {
                visitTile(r, column, row);
                if (progress_) {
                    progress_->tileDone();
                    if (progress_->stop.load())
                        return false;
                }
            }
        }
    }
    return true;
}

void RegionRun::visitTile(const DataRect& r, int32_t column, int32_t row)
{
    const DataRect tileRect(column * TileSide, row * TileSide, column * TileSide + TileSide, row * TileSide + TileSide);
    const int32_t tile = dst_.tileIndex(column, row);
    const DataRect base = tileRect.intersected(e_);
    pieces_.clear();
    if (aligned_) {
        pieces_.push_back(base);
    } else {
        DataRect clips[MaxSources];
        QPoint offsets[MaxSources];
        for (int k = 0; k < count_; ++k) {
            clips[k] = sources_[k].clip;
            offsets[k] = sources_[k].offset;
        }
        clipToTiles(base, pieces_, e_, clips, offsets, count_);
    }
    for (const DataRect& piece : pieces_) {
        const DataRect p = piece.intersected(r);
        if (!p.isEmpty())
            processPiece(p, tile);
    }
    for (int k = 0; k < count_; ++k)
        sources_[k].access = TileReadAccess();
}

// A read pin on source k's tile index, or none (an invalid access) when an earlier source of the
// piece already pins that very tile (one channel given twice, or channels that share the tile by
// copy-on-write): the source then reads through that pin (shared), which spares a second pin's
// atomic steps on the same tile.
TileReadAccess RegionRun::pinUnlessShared(int k, int32_t index)
{
    Source& s = sources_[k];
    s.shared = nullptr;
    const TileDescriptor* descriptor = nullptr;
    for (int j = 0; j < k; ++j) {
        const Source& other = sources_[j];
        if (!other.access.isValid() || other.channel->elementSize() != s.channel->elementSize())
            continue;
        if (other.channel == s.channel && other.tile == index) {
            s.shared = &other.access;
            return TileReadAccess();
        }
        if (descriptor == nullptr)
            descriptor = s.channel->tileDescriptor(index);
        if (descriptor == other.access.descriptor()) {
            s.shared = &other.access;
            return TileReadAccess();
        }
    }
    return TileReadAccess(s.channel, uint32_t(index));
}

// The tile a source pins under the piece (not for one read through the write access).
const TileDescriptor* pinnedTile(const Source& s)
{
    return (s.shared != nullptr ? *s.shared : s.access).descriptor();
}

// Whether a source's pinned tile is the destination's tile. A tile that both hold has two holders
// at least: a tile of one is told apart without the channel's lock.
bool RegionRun::isDestinationTile(const TileDescriptor* descriptor, int32_t tile) const
{
    return descriptor != nullptr && descriptor->holders() >= 2 && descriptor == dst_.tileDescriptor(tile);
}

// Whether two sources read the very same memory over the piece: one tile, and the piece at the
// same place in it.
bool RegionRun::sameElements(const Source& a, const Source& b, const DataRect& piece, int32_t tile) const
{
    constexpr int32_t m = TileSide - 1;
    if (((piece.left - a.x) & m) != ((piece.left - b.x) & m) || ((piece.top - a.y) & m) != ((piece.top - b.y) & m))
        return false;
    if (a.viaWrite || b.viaWrite)
        return (a.viaWrite && b.viaWrite) || isDestinationTile(pinnedTile(a.viaWrite ? b : a), tile);
    return pinnedTile(a) == pinnedTile(b);
}

// Whether the destination's piece already holds source s's elements: s is the destination at no
// offset, or s's tile is the destination's very tile (shared by copy-on-write) at the same place.
bool RegionRun::holdsAlready(const Source& s, const DataRect& piece, int32_t tile) const
{
    if (s.channel == &dst_ && s.tile == tile && s.x == 0 && s.y == 0)
        return true;
    constexpr int32_t m = TileSide - 1;
    if (s.viaWrite || s.channel->channelType() != dst_.channelType() || ((piece.left - s.x) & m) != (piece.left & m)
        || ((piece.top - s.y) & m) != (piece.top & m))
        return false;
    return isDestinationTile(pinnedTile(s), tile);
}

// The piece becomes source s's elements. Where it holds them already no access is taken: a write
// access on a tile that copy-on-write shares would copy it for nothing.
void RegionRun::takeSource(const Source& s, const DataRect& piece, int32_t tile)
{
    if (holdsAlready(s, piece, tile))
        return;
    const int32_t width = int32_t(piece.width());
    const int32_t rows = int32_t(piece.height());
    const int32_t e = dst_.elementSize();
    const ChannelType srcType = s.channel->channelType();
    if (s.uniform) {
        alignas(8) uint8_t value[8] = {};
        std::memcpy(value, s.element, size_t(s.channel->elementSize()));
        if (srcType != dst_.channelType())
            ConvertMemoryContiguous(value, s.element, dst_.channelType(), srcType, 1);
        fillPiece(piece, tile, value);
    } else if (srcType == dst_.channelType() && width == TileSide && rows == TileSide) {
        dst_.shareTile(tile, *s.channel, s.tile);
    } else {
        TileWriteAccess write(&dst_, uint32_t(tile), 0);
        const int32_t se = s.channel->elementSize();
        ConvertMemory(pieceAddress(write.data(), piece, e), s.element, dst_.channelType(), srcType, width, rows, e, se,
            TileSide * e, TileSide * se);
    }
}

void RegionRun::processPiece(const DataRect& piece, int32_t tile)
{
    bool anyUniform = false;
    bool anyViaWrite = false;
    for (int k = 0; k < count_; ++k) {
        Source& s = sources_[k];
        const int32_t sx = piece.left - s.x;
        const int32_t sy = piece.top - s.y;
        const int32_t index = s.channel->tileIndex(sx / TileSide, sy / TileSide);
        // Pinning costs several atomic steps a tile; the blend in place on the destination would
        // pin its tile twice.
        s.viaWrite = s.channel == &dst_ && s.x == 0 && s.y == 0 && !s.access.isValid() && !dst_.isTileUniform(index);
        if (s.viaWrite) {
            s.tile = index;
            s.uniform = false;
            s.element = nullptr;
            anyViaWrite = true;
            continue;
        }
        if (!s.access.isValid() || s.tile != index) {
            s.access = pinUnlessShared(k, index);
            s.tile = index;
        }
        const TileReadAccess& pin = s.shared != nullptr ? *s.shared : s.access;
        s.uniform = pin.descriptor()->checkUniform() != 0;
        s.element = static_cast<const uint8_t*>(pin.data())
            + ((sy & (TileSide - 1)) * TileSide + (sx & (TileSide - 1))) * s.channel->elementSize();
        anyUniform = anyUniform || s.uniform;
    }

    // Sources 1 and 2 over one tile's memory (an output the filter left as its input, blended in
    // place with that input): an operation that gives them back needs no arithmetic.
    if (count_ == MaxSources && operation_.equalFirstSourcesGiveThemBack()
        && sameElements(sources_[0], sources_[1], piece, tile)) {
        takeSource(sources_[0], piece, tile);
        return;
    }

    const int32_t width = int32_t(piece.width());
    const int32_t rows = int32_t(piece.height());
    const int32_t e = dst_.elementSize();
    if (alwaysCheck_ || anyUniform) {
        const int32_t answer = shortcut();
        if (answer == -2)
            return;
        // One value for the piece needs every source's element; without the read pin, the piece
        // is computed whole below, to the same values.
        if (answer == -1 && !anyViaWrite) {
            alignas(8) uint8_t value[8] = {};
            const ProcessingSize one{1, 1};
            process(value, one, tile);
            fillPiece(piece, tile, value);
            return;
        }
        if (answer >= 1 && answer <= count_) {
            takeSource(sources_[answer - 1], piece, tile);
            return;
        }
    }

    const ProcessingSize size = width == TileSide ? ProcessingSize{TileSide * rows, 1} : ProcessingSize{width, rows};
    TileWriteAccess write(&dst_, uint32_t(tile), 0);
    uint8_t* const target = pieceAddress(write.data(), piece, e);
    for (int k = 0; k < count_; ++k)
        if (sources_[k].viaWrite)
            sources_[k].element = target;
    process(target, size, tile);
}

void RegionRun::fillOutside(const DataRegion& clipped)
{
    alignas(8) uint8_t value[8] = {};
    value[0] = target_.fillValue;
    if (dst_.channelType() != ChannelType_u8)
        ConvertMemoryContiguous(value, &target_.fillValue, dst_.channelType(), ChannelType_u8, 1);
    DataRegion outside = target_.region;
    outside.subtract(clipped);
    for (const DataRect& r : outside)
        dst_.fill(r, value);
}

void runDriver(BaseDataProcessing* operation, const ProcessTarget& target, const ProcessSource* sources, int count,
    ProcessingProgress* progress)
{
    if (progress && progress->stop.load())
        return;
    if (operation == nullptr || target.channel == nullptr) {
        qCritical("ProcessChannels: no operation or no destination\n");
        return;
    }
    for (int k = 0; k < count; ++k)
        if (sources[k].channel == nullptr) {
            qCritical("ProcessChannels: no source channel %d\n", k + 1);
            return;
        }
    RegionRun run(*operation, target, progress);
    for (int k = 0; k < count; ++k)
        run.addSource(sources[k]);
    run.run();
}

} // namespace

void ProcessChannels2(BaseDataProcessing* operation, const ProcessTarget& target, const ProcessSource& source,
    ProcessingProgress* progress)
{
    runDriver(operation, target, &source, 1, progress);
}

void ProcessChannels4(BaseDataProcessing* operation, const ProcessTarget& target, const ProcessSource& a,
    const ProcessSource& b, const ProcessSource& c, ProcessingProgress* progress)
{
    const ProcessSource sources[MaxSources] = {a, b, c};
    runDriver(operation, target, sources, MaxSources, progress);
}

void ClipRegionToTile(const DataRect& r, std::vector<DataRect>& pieces, const DataRect& destinationClip,
    const DataRect& sourceClip, QPoint offset)
{
    clipToTiles(r, pieces, destinationClip, &sourceClip, &offset, 1);
}

void ClipRegionToTile(const DataRect& r, std::vector<DataRect>& pieces, const DataRect& destinationClip,
    const DataRect (&sourceClips)[3], const QPoint (&offsets)[3])
{
    clipToTiles(r, pieces, destinationClip, sourceClips, offsets, 3);
}

} // namespace Vemar::DataStorage
