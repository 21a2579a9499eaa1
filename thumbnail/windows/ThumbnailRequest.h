#pragma once

#include <objidl.h>
#include <windows.h>

#include <cstdint>

namespace Vemar::Glimmet::Windows {

// One thumbnail of the document in stream, whose longer side is at most size: the reader and the
// rendering run from the stream's start, and whatever fails (a damaged document, a refused size,
// memory) ends in E_FAIL; nothing passes this barrier. S_OK hands the caller the bitmap.
HRESULT RenderDocumentThumbnail(IStream* stream, std::int32_t size, HBITMAP& bitmap) noexcept;

} // namespace Vemar::Glimmet::Windows
