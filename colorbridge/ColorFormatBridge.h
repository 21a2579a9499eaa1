#pragma once

#include "cmm/ColorFormat.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstdint>

// Between the image store's interleaved pixel layout (PixelFormat) and the colour engine's format
// word. ColorFormatFromPixelFormat is the gate of every colour conversion of image data: 0 means the
// layout cannot be colour managed and the caller copies instead. PixelFormatFromColorFormat lays out
// the buffers a processing reads and writes, entries in exactly the order of the word's samples.

namespace Vemar::DataStorage {

// The layout a word describes; empty (no entries) when it describes none. Only Alpha is produced as
// an extra channel, and only for a word with exactly one extra.
PixelFormat PixelFormatFromColorFormat(uint32_t format);

// The word of a layout, 0 when it cannot be colour managed: mixed element types (with a critical
// message), no complete Gray, RGB, CMYK or Lab model, colour channels neither adjacent nor in
// rising or falling order, extras on both sides, more than seven extras, or a channel listed twice.
uint32_t ColorFormatFromPixelFormat(const PixelFormat& format);

// The colour model of a word's colour space (0 for spaces the bridge does not know).
ColorModel ColorModelFromColorFormat(uint32_t format);
// The canonical word of a model and element type without extras and layout bits; 0 when refused.
uint32_t ColorFormatFromColorModel(ColorModel model, ChannelType type);
// The colour model of an ICC colour-space signature ('GRAY', 'RGB ', 'CMYK', 'Lab '); 0 otherwise.
ColorModel ColorModelFromColorSpace(uint32_t signature);

// Colour space codes of the word's bits 16-20 for the four models, and the model's colour count.
int ColorSpaceCodeOfModel(ColorModel model);
int ColorChannelCountOfModel(ColorModel model);

} // namespace Vemar::DataStorage
