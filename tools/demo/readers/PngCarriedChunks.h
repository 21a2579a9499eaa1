#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/readers/PngHeader.h"

// The chunks of a PNG file that a PNG result carries besides the profile: gAMA and cHRM as they
// stand (the result's samples are encoded as the file's are), sBIT fitted to the image's channels
// (a palette's three values for the RGB it becomes, the alpha's full depth for an alpha made of
// tRNS) while it stays true (the filter gives 8-bit samples back exactly, 16-bit ones only within
// 2 levels), and an EXIF orientation as an eXIf chunk of its own: the pixels stay as stored, so
// every viewer turns the result as it turns the file (an eXIf after the pixels is left out, with a
// note); and the sRGB chunk's rendering intent and the iCCP profile's name, for the result's own.
// What is left out is said in a note. Reading thread only.

namespace Vemar::Demo {

// colourType and depth: the file's, as its header has them. Adds to image's pngChunks and
// conversions.
void CarryPngChunks(const PngHeader& header, int colourType, int depth, DemoImage& image);

} // namespace Vemar::Demo
