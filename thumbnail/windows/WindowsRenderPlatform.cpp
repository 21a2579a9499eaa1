/*
 * Supplies the renderer with what it needs from Windows: colour management, bitmaps to draw in,
 * and a preview picture decoded by the system. loadPreviewPicture moves the document stream to the
 * picture, loads it, works out the target size in pixels and keeps a scaled copy. Both kinds of
 * bitmap leave as a DibSurface, which owns the handle until it is released. Failed system calls
 * come back as an empty result.
 */
#include "thumbnail/windows/WindowsRenderPlatform.h"

#include "thumbnail/render/ImageScaling.h"
#include "thumbnail/windows/Guids.h"
#include "thumbnail/windows/WindowsColourSystem.h"

#include <ocidl.h>
#include <olectl.h>

namespace Vemar::Glimmet::Windows {

namespace {

constexpr LONG HimetricPerInch = 2540;

// Releases a COM reference at the end of a scope.
template <typename T> class ComRef
{
public:
    ComRef() = default;
    ~ComRef()
    {
        if (object_ != nullptr)
            object_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    // Meant for a reference that is still empty, since an object already held would be overwritten
    // without a Release.
    T** out() { return &object_; }
    T* operator->() const { return object_; }

private:
    T* object_ = nullptr;
};

// Pixels per logical inch of the screen, 96 when there is no screen to ask.
void ScreenResolution(LONG& across, LONG& down)
{
    across = down = 96;
    if (HDC screen = GetDC(nullptr)) {
        const int x = GetDeviceCaps(screen, LOGPIXELSX);
        const int y = GetDeviceCaps(screen, LOGPIXELSY);
        if (x > 0 && y > 0) {
            across = x;
            down = y;
        }
        ReleaseDC(nullptr, screen);
    }
}

std::int32_t HimetricToPixels(OLE_XSIZE_HIMETRIC himetric, LONG perInch)
{
    // At 96 pixels per inch, 2540 units give 96 pixels and 1270 give 48; MulDiv rounds and keeps
    // the product in 64 bits, so the multiplication does not overflow.
    return static_cast<std::int32_t>(MulDiv(himetric, perInch, HimetricPerInch));
}

} // namespace

ColourSystem& WindowsRenderPlatform::colour()
{
    return WindowsColourSystem::instance();
}

std::unique_ptr<BitmapSurface> WindowsRenderPlatform::createBitmap(std::int32_t width, std::int32_t height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // rows top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr)
            DeleteObject(bitmap);
        return nullptr;
    }
    return std::make_unique<DibSurface>(bitmap, bits);
}

ThumbnailBitmap WindowsRenderPlatform::loadPreviewPicture(SectionReader& picture, std::int32_t size)
{
    // The loader takes a 32-bit length; a larger chunk is no picture it could read whole.
    if (picture.size() > 0x7FFFFFFF)
        return {};
    // The loader reads from the stream's current position, which earlier reads of the document may
    // have moved.
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(picture.offset());
    if (FAILED(document_->Seek(start, STREAM_SEEK_SET, nullptr)))
        return {};
    ComRef<IPicture> loaded;
    if (FAILED(OleLoadPicture(document_, static_cast<LONG>(picture.size()), TRUE, IID_Picture,
            reinterpret_cast<void**>(loaded.out())))
        || loaded.operator->() == nullptr)
        return {};
    // This handle still belongs to the picture, which ComRef releases on return; hence the copy
    // further down.
    OLE_HANDLE handle = 0;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    if (FAILED(loaded->get_Handle(&handle)) || FAILED(loaded->get_Width(&width)) || FAILED(loaded->get_Height(&height)))
        return {};
    // The picture measures itself in HIMETRIC (0.01 mm); the requested size is in pixels.
    LONG across = 96;
    LONG down = 96;
    ScreenResolution(across, down);
    const PixelSize fitted = FittedSize(HimetricToPixels(width, across), HimetricToPixels(height, down), size);
    if (fitted.width < 1 || fitted.height < 1)
        return {};
    // OLE_HANDLE is 32 bits wide, so it is widened through UINT_PTR. The copy comes out at the
    // fitted size and, unlike the picture's handle, is ours to own.
    const HANDLE copy = CopyImage(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle)), IMAGE_BITMAP, fitted.width,
        fitted.height, LR_CREATEDIBSECTION);
    if (copy == nullptr)
        return {};
    ThumbnailBitmap bitmap;
    bitmap.width = fitted.width;
    bitmap.height = fitted.height;
    // No pixel pointer is known for the copy, so pixels() returns null on this surface.
    bitmap.surface = std::make_unique<DibSurface>(static_cast<HBITMAP>(copy), nullptr);
    return bitmap;
}

} // namespace Vemar::Glimmet::Windows
