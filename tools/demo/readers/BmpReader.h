#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include <QString>

#include <optional>
#include <string>

// The check every BMP file passes before it is read, and the BMP files the demo reads itself.
// Qt's reader sets aside the whole size a header claims before it reads a pixel, leaves the
// pixels that an RLE bitmap's codes skip as the memory it was given held them, and shifts colour
// fields of fewer than 8 bits into place (a 16-bit white comes back as 248). So a file whose data
// cannot hold the size it claims is refused before anything is set aside (every row of
// uncompressed pixels must lie in the file, top-down or bottom-up; the codes of an RLE bitmap
// must reach its last row, deltas and ends of line included, and set at least one pixel), and
// RLE bitmaps, 16-bit pixels and masks of fields other than 8 bits are read here: the pixels the
// codes skip become transparent, those they put past the end of their row are left out and a
// top-down RLE bitmap (which the format forbids) is read from the top, each with a note, and each
// field is widened to full scale exactly (a mask with a gap, or that overlaps another or reaches
// past the pixel, is refused with the headers). Reading thread only.

namespace Vemar::Demo {

// The image, or empty with the reason; empty with leftToQt set for a sound file that Qt's reader
// reads as it is (palette, 24-bit and 32-bit pixels of 8-bit fields).
std::optional<DemoImage> ReadBmp(const QString& path, const ProgressFn& progress, std::string& error, bool& leftToQt);

} // namespace Vemar::Demo
