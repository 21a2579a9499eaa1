#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include "datastorage/tiles/TileMemoryBudget.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

// Writes a DemoImage of gray or RGB, with or without alpha, 8 or 16 bits a sample, as a PNG of the
// same kind, with progress: zlib's fastest level over rows filtered by their upper neighbour, in
// bands deflated on several threads (as many as the processors the writing thread may use and the
// writer's share of memory allow: PngBandsFor), which keeps most of the size gain of a photo at a
// fraction of the default's time.
// The image's PNG chunks go out as they stand, then the embedded profile as iCCP under its name,
// else an sRGB flag as sRGB with its rendering intent. False, with the reason (the
// system's, when a write fails), when the file cannot be written (a CMYK image cannot: PNG has no
// CMYK).

namespace Vemar::Demo {

// The bands packed at once never hold more than this: a quarter of the memory the tile budget
// keeps beside the tiles, since the writer runs while Tendril still holds its own tiles and
// buffers in the rest.
constexpr std::size_t kPngWriterMemory = std::size_t(DataStorage::kTileBudgetKeptBytes) / 4;
// The most bands packed at once, however many the processors and however narrow the rows.
constexpr int32_t kPngMaxBands = 8;

// How the pixel data are packed: bands of rows rows, bands of them at once on as many threads
// (the caller's among them), each holding bandBytes while it is packed.
struct PngBands
{
    int32_t rows = 1;
    int32_t bands = 1;
    std::size_t bandBytes = 0;
};

// What a band of rows of rowBytes holds while it is packed: the rows read from the tiles, the row
// above and the current one interleaved, the filtered rows, their deflated form and zlib's state.
std::size_t PngBandBytes(std::size_t rowBytes, int32_t rows);

// For rows of rowBytes: as many bands at once as the calling thread has usable processors (its
// affinity mask and the control group's processor quota), no more than kPngMaxBands, each of as
// many rows as its part of kPngWriterMemory holds (up to 4 MiB of them); fewer bands where a band
// of one row is past its part, one at least, however wide the rows.
PngBands PngBandsFor(std::size_t rowBytes);

// Into a file open for writing at its start.
bool WritePng(const DemoImage& image, int descriptor, const ProgressFn& progress, std::string& error);
// Into a new file at path, which replaces what stood there only once it is complete (ResultFile).
bool WritePng(const DemoImage& image, const QString& path, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
