#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "processing/BaseDataProcessing.h"
#include "processing/ProcessingProgress.h"

#include <QPoint>

#include <cstdint>
#include <vector>

// The region drivers: they apply an operation to a region of a destination channel tile by tile,
// reading one source (ProcessChannels2) or three (ProcessChannels4), each placed at its own
// offset. They clip the region to where the destination and every source have data, cut each
// destination tile into pieces that lie inside one tile of every source, test the sources' tiles
// for uniformity, follow the operation's shortcut (keep, fill with one value, share or copy a
// source, or compute) or, where the first two sources read one tile's memory, its
// equalFirstSourcesGiveThemBack, and fill the clipped-off part when asked.
//
// Copy-on-write: a piece that equals a whole source tile of the destination's type shares that
// tile (no element moves); a uniform result becomes the store's shared uniform tile; every write
// goes through a write access, which first copies a tile that other holders share. A piece that
// already holds its answer (the destination itself, or a source tile the destination shares) is
// left alone, without an access, so that it stays shared.
//
// In place: a source may be the destination itself. At offset (0, 0) every element is read before
// it is written. At any other offset the source is read from a copy-on-write snapshot of the
// channel taken at the start of the run, so a piece never reads what an earlier piece of the same
// run wrote.
//
// A run executes on the calling thread and takes no lock of its own; an operation object serves
// one run at a time. A type mismatch between a channel and the operation is a programming error
// and ends the process (fatal message).

namespace Vemar::DataStorage {

class DataChannel;

struct ProcessTarget
{
    // Not owned; the caller has made it writable.
    DataChannel* channel = nullptr;
    DataRegion region;
    // When the region had to be clipped, the clipped-off part inside the channel gets fillValue.
    bool fillOutside = false;
    // On the 8-bit scale; converted to the destination's type.
    uint8_t fillValue = 0;
};

struct ProcessSource
{
    // Not owned; only read.
    const DataChannel* channel = nullptr;
    // The source's origin in destination coordinates: destination (i, j) reads source (i - x, j - y).
    int32_t x = 0;
    int32_t y = 0;
};

// One source; the operation's argumentType must answer the destination's type for 0 and the
// source's for 1.
void ProcessChannels2(BaseDataProcessing* operation, const ProcessTarget& target, const ProcessSource& source,
    ProcessingProgress* progress = nullptr);

// Three sources, in the operation's order (argumentType 1, 2, 3).
void ProcessChannels4(BaseDataProcessing* operation, const ProcessTarget& target, const ProcessSource& a,
    const ProcessSource& b, const ProcessSource& c, ProcessingProgress* progress = nullptr);

// The splitting step: appends to pieces the parts of r (destination coordinates) that each lie in
// one tile of the source, clipped to destinationClip and to sourceClip (source coordinates);
// offset leads from destination to source coordinates. Pieces come in the order: the piece at r's
// top-left corner, then the bands above, left, right and below it, each split the same way. An
// empty piece may be appended; callers skip it.
void ClipRegionToTile(const DataRect& r, std::vector<DataRect>& pieces, const DataRect& destinationClip,
    const DataRect& sourceClip, QPoint offset);
// The same for three sources: every piece lies in one tile of each.
void ClipRegionToTile(const DataRect& r, std::vector<DataRect>& pieces, const DataRect& destinationClip,
    const DataRect (&sourceClips)[3], const QPoint (&offsets)[3]);

} // namespace Vemar::DataStorage
