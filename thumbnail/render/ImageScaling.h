#pragma once

#include "thumbnail/container/TileReader.h"
#include "thumbnail/image/ThumbnailImage.h"

#include <cstdint>

namespace Vemar::Glimmet {

struct PixelSize
{
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The size that fits width x height into size x size keeping the aspect ratio: the longer side
// becomes size and the shorter trunc(size / ratio + 0.5), but never below 1 (a very long, thin
// image keeps a row). A picture that already fits, or has no pixels, keeps its size.
PixelSize FittedSize(std::int32_t width, std::int32_t height, std::int32_t size);

// Shrinks the image (never enlarges it) to fit size x size with ResampleBicubic, by the element type
// of its first channel; images of other element types stay as they are. The new channels count
// against the request's memory account.
void FitToSize(ThumbnailImage& image, std::int32_t size, TileReader& account);

// Resamples every present channel to width x height with 4-tap cubic (Lagrange) interpolation into
// new 32-bit float channels: 8-bit samples are scaled to 0..1 by 255, 16-bit by 65535, floats stay
// unscaled. Source rows are read and filtered horizontally once each. The first output row and
// column take the first source row and column, the last column the last source column; a single
// source or output row or column reads position 0.
template <typename T> void ResampleBicubic(std::int32_t width, std::int32_t height, ThumbnailImage& image);

// Converts every present channel to 8 bits by the first channel's element type: 16-bit keeps the
// high byte, floats round (x * 255 + 0.5, truncated) and clamp to 0..255 (NaN to 0). 8-bit images
// and raw element types stay as they are. The new channels count against the memory account.
void ConvertTo8Bit(ThumbnailImage& image, TileReader& account);

// Bytes that a channel of the element type and size holds in tiles.
std::uint64_t ChannelBytes(std::int32_t width, std::int32_t height, int elementType);

} // namespace Vemar::Glimmet
