#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/TileRoom.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the demo's own readers (PNG, JPEG, netpbm) and its conversion of Qt's images fill an image:
// a size a header claims is checked against what the image store accepts before anything is
// allocated, and the rows go into the image's tiles as they decode, a band of tile rows (64) at a
// time, so that a small file claiming a huge size costs no more memory than its data, and a large
// image no more than the store keeps in memory: each tile is tested as it is stored, and one whose
// samples are all one value becomes the store's shared tile of that value. Used on the reading
// thread only.

namespace Vemar::Demo {

// Empty when a width x height image fits the image store; else why not, for a file of the named
// format ("PNG", ...).
std::string SizeProblem(const char* format, int64_t width, int64_t height);
// Empty when each channel of a width x height image of bits a sample fits the one block the
// exchange with Tendril carries it in (the block's size travels in 32 bits); else why not.
std::string BlockProblem(const char* format, int64_t width, int64_t height, int32_t bits);

// The bytes of the bands GrowPlanes holds the arriving rows of a width x height image in, channels
// of bits a sample: a tile row of each channel.
uint64_t BandBytes(int64_t width, int64_t height, int32_t bits, uint64_t channels);

// Makes room for row rows - 1 in every channel of the image (its colour channels as its model says,
// the alpha channel when withAlpha; made on the first call, every sample zero), to be put next: when
// it lies in another band than the rows put last, those are stored in the tiles and its band is
// taken up, as the tiles hold it. Rows may come in any order; each band a reader leaves costs a
// store, so readers go through the rows from the top or from the bottom. False when memory runs
// out (WhyNoRoom says why), after which the image is to be dropped. The bands are weighed against
// the memory a decoder may take (DecoderMemory) on the first call, unless the image's bandsWeighed
// says that its reader weighed them already.
bool GrowPlanes(DemoImage& image, bool withAlpha, int32_t rows) noexcept;

// Puts count pixels of interleaved samples (the colours, then the alpha when the image has a
// channel for it; 8 bits, or 16 bits with the high byte first as PNG and netpbm files hold them)
// at the pixels first, first + step, first + 2 step, ... of one row (pixel y x width + x is (x, y)),
// which GrowPlanes made room for.
void PutPixels(DemoImage& image, const uint8_t* samples, std::size_t count, std::size_t first, std::size_t step);

// Stores the last rows put: the image is whole. False when memory runs out, as for GrowPlanes.
bool FinishPlanes(DemoImage& image) noexcept;

// Why GrowPlanes or FinishPlanes last failed for the image: kImageDoesNotFit, with what ran out.
std::string WhyNoRoom(const DemoImage& image);

// The note for a file of which only the first of count frames or images (what) is read, e.g.
// "only the first of the GIF's 3 frames is read; the other 2 are left out".
std::string FirstOfSeveral(const std::string& whose, int64_t count, const char* what);

// Resizes a buffer; false when memory runs out. For the frames that a decoder's error handler
// jumps back to, which no exception may leave.
bool Resized(std::vector<uint8_t>& bytes, std::size_t size) noexcept;

} // namespace Vemar::Demo
