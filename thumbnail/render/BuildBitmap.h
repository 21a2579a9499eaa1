#pragma once

#include "thumbnail/container/TileReader.h"
#include "thumbnail/image/ThumbnailImage.h"
#include "thumbnail/render/ColourSystem.h"
#include "thumbnail/render/RenderPlatform.h"
#include "thumbnail/render/ThumbnailBitmap.h"

#include <memory>

namespace Vemar::Glimmet {

// Draws an 8-bit image into a new bitmap of its size. With a source profile (and the platform's
// sRGB profile) the model's channels go through a perceptual transform to sRGB one row at a time;
// without one only an RGB image is drawn, copied as it is. Alpha comes from channel 13, and an
// image without it is opaque. A colour model without a path, a refused transform or rows that are
// not 8-bit leave the pixels as the bitmap was made (zero). Nothing when the image has no pixels or
// the bitmap cannot be made; the bitmap counts against the request's memory account.
ThumbnailBitmap BuildBitmap(const ThumbnailImage& image, const std::shared_ptr<const ColourProfile>& source,
    RenderPlatform& platform, TileReader& account);

} // namespace Vemar::Glimmet
