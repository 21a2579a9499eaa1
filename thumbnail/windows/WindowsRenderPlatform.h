#pragma once

#include "thumbnail/render/RenderPlatform.h"

#include <objidl.h>
#include <windows.h>

namespace Vemar::Glimmet::Windows {

// A DIB section (or a copied picture) that hands its handle to the shell; deleted when not handed.
class DibSurface : public BitmapSurface
{
public:
    DibSurface(HBITMAP bitmap, void* bits)
        : bitmap_(bitmap)
        , bits_(static_cast<std::uint8_t*>(bits))
    { }
    ~DibSurface() override
    {
        if (bitmap_ != nullptr)
            DeleteObject(bitmap_);
    }
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;

    std::uint8_t* pixels() override { return bits_; }
    // The caller owns the bitmap from here on.
    HBITMAP release()
    {
        HBITMAP bitmap = bitmap_;
        bitmap_ = nullptr;
        return bitmap;
    }

private:
    HBITMAP bitmap_;
    std::uint8_t* bits_;
};

// Rendering on Windows for one request: the system's colour management, top-down 32-bit DIB
// sections, and the system's picture loader over the document's stream.
class WindowsRenderPlatform : public RenderPlatform
{
public:
    explicit WindowsRenderPlatform(IStream* document)
        : document_(document)
    { }

    ColourSystem& colour() override;
    std::unique_ptr<BitmapSurface> createBitmap(std::int32_t width, std::int32_t height) override;
    ThumbnailBitmap loadPreviewPicture(SectionReader& picture, std::int32_t size) override;

private:
    IStream* document_;
};

} // namespace Vemar::Glimmet::Windows
