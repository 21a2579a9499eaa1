#pragma once

#include <cstddef>
#include <cstdint>

// The orientation an EXIF block gives its image: how the stored pixels are to be turned or
// mirrored to stand as the camera saw them (1 as stored, 6 turned 90 degrees clockwise, ...). The
// block is a TIFF structure, as a JPEG's APP1 marker holds it after "Exif\0\0" and a PNG's eXIf
// chunk holds it whole, in either byte order; the tag is looked for in its first directory only,
// every offset checked against the block's size.

namespace Vemar::Demo {

// 1 to 8; 0 when the block has no orientation, a value outside 1..8, or is damaged.
int ExifOrientation(const uint8_t* tiff, std::size_t size);

} // namespace Vemar::Demo
