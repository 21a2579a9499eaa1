#pragma once

#include <cstdint>
#include <memory>

namespace Vemar::Glimmet {

// The pixels of a thumbnail: a top-down 32-bit bitmap, blue, green, red, alpha per pixel, rows of
// width x 4 bytes. On Windows a DIB section whose handle passes to the shell; natively memory.
class BitmapSurface
{
public:
    virtual ~BitmapSurface() = default;
    // Null for a picture that carries no pixel pointer (a copied preview picture).
    virtual std::uint8_t* pixels() = 0;
};

// What rendering hands back: the size and the bitmap, or nothing (no thumbnail; the caller answers
// E_FAIL).
struct ThumbnailBitmap
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::unique_ptr<BitmapSurface> surface;

    explicit operator bool() const { return surface != nullptr; }
};

} // namespace Vemar::Glimmet
