#pragma once

#include "thumbnail/render/ColourSystem.h"
#include "thumbnail/render/ThumbnailBitmap.h"
#include "thumbnail/stream/SectionReader.h"

#include <cstdint>
#include <memory>

namespace Vemar::Glimmet {

// What rendering needs of the platform: the colour system, bitmaps to draw into and the loading of
// a stored preview picture (which only the system's picture loader reads). The Windows COM layer
// serves it with the system's calls; tests and benchmarks with stand-ins.
class RenderPlatform
{
public:
    virtual ~RenderPlatform() = default;

    virtual ColourSystem& colour() = 0;
    // A zeroed width x height bitmap (both at least 1); null when it cannot be made.
    virtual std::unique_ptr<BitmapSurface> createBitmap(std::int32_t width, std::int32_t height) = 0;
    // The preview picture chunk as a bitmap whose longer side is at most size; nothing when it
    // cannot be read.
    virtual ThumbnailBitmap loadPreviewPicture(SectionReader& picture, std::int32_t size) = 0;
};

} // namespace Vemar::Glimmet
