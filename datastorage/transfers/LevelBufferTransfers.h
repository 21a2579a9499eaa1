#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/vocabulary/DataPalette.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstdint>
#include <vector>

// Rectangles of a pyramid level (or of a pyramid's current level) to and from a caller's
// interleaved buffer, the path every plug-in read and write takes.
//
// The buffer's base address stands for the top-left pixel of the requested rectangle R, also when
// R reaches outside the level: pixel (x, y) lies at base + (x - R.left) * pixel size +
// (y - R.top) * pitch (worked out in 64-bit), and only the part of R inside the level is read or
// written; the bytes of the outside pixels are left alone. Entries with id 0 are spacing. An entry
// whose element type cannot be converted to or from its channel's is refused once with the
// conversion's message and moves nothing. No call fails otherwise; none throws but the tile
// memory's errors.

namespace Vemar::DataStorage {

class DataPyramid;
class PyramidLevel;

// Bytes a buffer must span for R: (rows - 1) * |pitch| + columns * pixel size, in 64-bit; 0 for an
// empty R. Callers that take buffers from outside compare this with what they were given.
int64_t InterleavedBufferBytes(const DataRect& r, int32_t pitch, int32_t pixelSize);

// Level -> buffer, each entry converted to its type. A held channel is built over R first (a
// level that is not the current one is made from its neighbours); a missing Alpha reads as full
// opacity; other missing channels leave their bytes alone.
void ReadLevelRect(PyramidLevel& level, const DataRect& r, void* buffer, int32_t pitch, const PixelFormat& format);
// The pyramid's current level; which channels it holds is asked of level 0.
void ReadLevelRect(DataPyramid& pyramid, const DataRect& r, void* buffer, int32_t pitch, const PixelFormat& format);

// Buffer -> level: the area is marked changed on the level (so the other levels are rebuilt when
// read), each held channel is made private and every written tile is tested for uniformity at
// once. Entries whose channel the level lacks are ignored; no channel is created.
void WriteLevelRect(
    PyramidLevel& level, const DataRect& r, const void* buffer, int32_t pitch, const PixelFormat& format);
void WriteLevelRect(
    DataPyramid& pyramid, const DataRect& r, const void* buffer, int32_t pitch, const PixelFormat& format);
// Buffer -> level as above, over r from pieces of it that lie one after the other in buffer, each
// with rows of its own width: piece i spans r's rows and the columns from the end of piece i - 1
// (r.left for the first) to pieceEnds[i]. The area is marked changed once for all the pieces.
void WriteLevelPieces(PyramidLevel& level, const DataRect& r, const std::vector<int32_t>& pieceEnds, const void* buffer,
    const PixelFormat& format);

// The Indexed channel's 8-bit indexes as 4-byte palette entries (the palette passed in, not the
// pyramid's). A level without an 8-bit Indexed channel writes nothing.
void ReadIndexedLevelRect(
    PyramidLevel& level, const DataRect& r, void* buffer, int32_t pitch, const DataPalette& palette);
void ReadIndexedLevelRect(
    DataPyramid& pyramid, const DataRect& r, void* buffer, int32_t pitch, const DataPalette& palette);

} // namespace Vemar::DataStorage
