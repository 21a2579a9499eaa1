#pragma once

#include "cmm/Processing.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstdint>

// The interleaved layouts of a colour processing's two sides, as the colour-converting transfers
// lay out their buffers: the pixel format of each format word of the processing's transform, and
// the bytes per pixel that the processing reads and writes.
//
// A side is usable only when its pixel format describes every sample of its word: one element type
// of 8-bit, 16-bit or float, the word neither planar nor flavoured, and the format's pixel size
// equal to the word's (a word with two or more extra channels gets a format without them, and a
// buffer laid out from it would be smaller than what the processing reads or writes). The
// transfers do nothing with a processing whose side they need is not usable.

namespace Vemar::DataStorage {

struct ProcessingSide
{
    PixelFormat format;
    // Bytes per pixel of the word (what a buffer of the caller's holds per pixel on this side); 0
    // for a planar or flavoured word or a refused sample size.
    int32_t pixelSize = 0;
    bool usable = false;
};

struct ProcessingLayout
{
    ProcessingSide in;
    ProcessingSide out;
};

// Both sides of a processing; a null processing, or one without a transform, has neither.
ProcessingLayout LayoutOf(const CMM::cProcessing* processing);

} // namespace Vemar::DataStorage
