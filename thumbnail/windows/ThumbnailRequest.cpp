/*
 * Wraps a COM stream as a document reader, renders its top-level section once and passes the
 * resulting bitmap to the caller, turning exceptions into E_FAIL.
 */
#include "thumbnail/windows/ThumbnailRequest.h"

#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/render/RenderThumbnail.h"
#include "thumbnail/windows/ComByteStream.h"
#include "thumbnail/windows/WindowsRenderPlatform.h"

#include <memory>

namespace Vemar::Glimmet::Windows {

HRESULT RenderDocumentThumbnail(IStream* stream, std::int32_t size, HBITMAP& bitmap) noexcept
{
    bitmap = nullptr;
    try {
        StreamReader reader(std::make_shared<ComByteStream>(stream));
        const SectionReader topLevel = OpenTopLevelSection(reader);
        WindowsRenderPlatform platform(stream);
        ThumbnailBitmap thumbnail = RenderThumbnail(topLevel, size, platform);
        if (!thumbnail)
            return E_FAIL;
        // Both surface makers of WindowsRenderPlatform give a DibSurface, which this cast relies
        // on; after release() the surface no longer deletes the bitmap.
        bitmap = static_cast<DibSurface&>(*thumbnail.surface).release();
        return bitmap != nullptr ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace Vemar::Glimmet::Windows
