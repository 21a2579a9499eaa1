#pragma once

#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/container/ReaderLimits.h"
#include "thumbnail/render/RenderPlatform.h"
#include "thumbnail/render/ThumbnailBitmap.h"
#include "thumbnail/stream/SectionReader.h"

#include <cstdint>

namespace Vemar::Glimmet {

// Stored previews serve requests up to this size; larger ones decode the full image.
constexpr std::int32_t PreviewSizeLimit = 256;

// A document's thumbnail whose longer side is at most size: for small sizes the stored preview
// (the tiled preview image, else the preview picture), otherwise the full image shrunk to fit,
// converted to 8 bits and drawn through the colour system from the document's profile (embedded, or
// the one of its colour model) to sRGB. Nothing when the document has no usable image or size is
// below 1; reader errors pass as exceptions.
ThumbnailBitmap RenderThumbnail(
    const SectionReader& topLevel, std::int32_t size, RenderPlatform& platform, const ReaderLimits& limits = {});

// The tiled preview image at its stored size, without colour management (only an RGB preview draws).
ThumbnailBitmap RenderPreviewImage(DocumentTopLevel& document, const ChunkEntry& preview, RenderPlatform& platform);

} // namespace Vemar::Glimmet
