#pragma once

#include "adobeiface/interface/ChannelPorts.h"
#include "datastorage/pyramids/DataPyramid.h"

#include <cstdint>

// The pixel copies behind the channel ports: one channel of one pyramid read at a level, written
// to the base level, or read scaled, into or out of the plug-in's memory as its memory description
// lays it out. Samples are converted between the channel's element type and the depth the plug-in
// asks for (16-bit in the plug-in's range 0..32768); rows of the channel's own 8-bit or float
// samples side by side move straight between the tiles and the plug-in's memory, other layouts
// through staging buffers. Every argument comes from the plug-in: levels, rectangles and memory
// descriptions are checked before any byte moves, and a refused request changes nothing.

namespace Vemar::AdobeIFace::Stub {

// The plug-in's memory in bytes: the first sample's address, the row and column steps, the sample
// size. Refused ('Parm') for null data, a depth other than 8, 16 or 32, a bit offset or step that
// is negative or not whole bytes, a column step smaller than a sample, or rows that overlap for a
// rectangle of the given width and height.
struct PortMemory
{
    uint8_t* first = nullptr;
    int64_t rowStep = 0;
    int64_t colStep = 0;
    int32_t sampleBytes = 0;
    DataStorage::ChannelType type = 0;
};
SPErr DescribePortMemory(const PixelMemoryDesc& desc, int64_t width, int64_t height, PortMemory& memory);

// Reads rect of the channel at the level into destination; rect becomes its part inside the level
// (an empty one when they do not meet, with nothing copied), and the samples land at their place
// relative to the rectangle asked for. 'Parm' for a level outside the pyramid, a channel the level
// lacks or a refused memory description.
SPErr ReadPortLevel(DataStorage::DataPyramid& pyramid, DataStorage::ChannelId channel, int32_t level, VRect& rect,
    const PixelMemoryDesc& destination);

// Writes the source's samples of rect into the channel at level 0, clipped as a read is.
SPErr WritePortBaseLevel(
    DataStorage::DataPyramid& pyramid, DataStorage::ChannelId channel, VRect& rect, const PixelMemoryDesc& source);

// Reads scaling.sourceRect of level 0 scaled to scaling.destinationRect (copied when the sizes
// match, bicubic otherwise) into the destination, which covers area. Only the part inside area is
// written. 'Parm' for non-positive extents or a refused memory description; -1 for a channel
// level 0 lacks or nothing to read.
SPErr ReadPortScaled(DataStorage::DataPyramid& pyramid, DataStorage::ChannelId channel, const VRect& area,
    const PSScaling& scaling, const PixelMemoryDesc& destination);

} // namespace Vemar::AdobeIFace::Stub
