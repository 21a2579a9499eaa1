#include "thumbnail/render/RenderThumbnail.h"

#include "thumbnail/container/ImageChunkReader.h"
#include "thumbnail/container/ImageDescriptorReader.h"
#include "thumbnail/render/BuildBitmap.h"
#include "thumbnail/render/ImageScaling.h"

#include <algorithm>

namespace Vemar::Glimmet {

namespace {

std::shared_ptr<const ColourProfile> ProfileOfModel(ColorModel model, ColourSystem& colour)
{
    switch (model) {
    case ColorModel::Gray:
        return colour.builtinProfile(BuiltinProfile::Gray);
    case ColorModel::Rgb:
        return colour.standardProfile();
    case ColorModel::Cmyk:
        return colour.builtinProfile(BuiltinProfile::Cmyk);
    case ColorModel::Lab:
        return colour.builtinProfile(BuiltinProfile::Lab);
    default:
        return nullptr;
    }
}

} // namespace

ThumbnailBitmap RenderPreviewImage(DocumentTopLevel& document, const ChunkEntry& preview, RenderPlatform& platform)
{
    SectionReader section = document.openChunk(preview);
    ThumbnailImage image;
    ReadImageChunk(section, document.tileReader(), image);
    // A preview of wider samples is drawn from their 8-bit form rather than from bytes of the wrong size.
    ConvertTo8Bit(image, document.tileReader());
    return BuildBitmap(image, nullptr, platform, document.tileReader());
}

ThumbnailBitmap RenderThumbnail(
    const SectionReader& topLevel, std::int32_t size, RenderPlatform& platform, const ReaderLimits& limits)
{
    if (size < 1)
        return {};
    DocumentTopLevel document(topLevel, limits);
    const ChunkDirectory& directory = document.directory();

    if (size <= PreviewSizeLimit) {
        if (const ChunkEntry* preview = directory.findFirst(PreviewImageChunk))
            return RenderPreviewImage(document, *preview, platform);
        if (const ChunkEntry* picture = directory.findFirst(PreviewPictureChunk)) {
            SectionReader section = document.openChunk(*picture);
            return platform.loadPreviewPicture(section, size);
        }
    }

    const ChunkEntry* descriptor = document.selectedDescriptor();
    if (descriptor == nullptr)
        return {};
    SectionReader descriptorSection = document.openChunk(*descriptor);
    const CMM::ProfileData::ptr_t embedded = ReadImageDescriptor(descriptorSection, document.limits());

    const ChunkEntry* full = directory.findFirst(FullImageChunk);
    if (full == nullptr)
        return {};
    // The tiles are decoded as the rows are read, a tile row at a time: the first request in a process
    // would otherwise spend longer taking the whole image's memory from the system, page by page,
    // than decoding it.
    ThumbnailImage image;
    {
        SectionReader section = document.openChunk(*full);
        ReadImageChunk(section, document.tileReader(), image, TileDecoding::Deferred);
    }

    std::shared_ptr<const ColourProfile> source;
    if (embedded)
        source = platform.colour().openProfile(embedded);
    else
        source = ProfileOfModel(image.colorModel(), platform.colour());

    FitToSize(image, size, document.tileReader());
    ConvertTo8Bit(image, document.tileReader());
    ThumbnailBitmap bitmap = BuildBitmap(image, source, platform, document.tileReader());
    // Tiles that no read reached (channels the bitmap does not draw) are still decoded, so that a
    // damaged one fails the request as it would when read up front.
    for (const auto& channel : image.channels()) {
        if (channel)
            channel->loadRemainingTiles();
    }
    return bitmap;
}

} // namespace Vemar::Glimmet
