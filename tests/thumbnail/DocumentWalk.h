#pragma once

// Reads a document the way the thumbnail rendering does (top level, tiled preview, the selected
// descriptor's profile, the full image) and touches every row of every channel read, so that tests
// and the fuzz target exercise the whole reader. Header-only: the fuzz target links the reader
// library alone.

#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/container/ImageChunkReader.h"
#include "thumbnail/container/ImageDescriptorReader.h"
#include "thumbnail/image/ThumbnailImage.h"
#include "thumbnail/stream/ByteStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VemarTest {

struct WalkedDocument
{
    std::shared_ptr<Vemar::Glimmet::ThumbnailImage> full;
    std::shared_ptr<Vemar::Glimmet::ThumbnailImage> preview;
    bool hasPreviewPicture = false;
    std::uint64_t previewPictureSize = 0;
    std::size_t tileRecords = 0;
    std::size_t cachedTiles = 0;
};

inline void TouchEveryRow(const Vemar::Glimmet::ThumbnailImage& image)
{
    using namespace Vemar::Glimmet;
    std::vector<double> row(static_cast<std::size_t>(image.width()) + 1);
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(image.width()) + 1);
    for (const auto& channel : image.channels()) {
        if (!channel)
            continue;
        for (std::int32_t y = 0; y < channel->height(); ++y) {
            switch (channel->elementType()) {
            case ElementU8:
                channel->readRow(y, reinterpret_cast<std::uint8_t*>(row.data()));
                break;
            case ElementU16:
                channel->readRow(y, reinterpret_cast<std::uint16_t*>(row.data()));
                break;
            case ElementF32:
                channel->readRow(y, reinterpret_cast<float*>(row.data()));
                break;
            case ElementF64:
                channel->readRow(y, row.data());
                break;
            default:
                break;
            }
        }
    }
    for (std::int32_t y = 0; y < image.height(); ++y)
        image.readAlphaRow(y, alpha.data());
}

inline WalkedDocument WalkDocument(std::shared_ptr<Vemar::Glimmet::ByteStream> stream,
    const Vemar::Glimmet::ReaderLimits& limits = {}, bool readPreview = true)
{
    using namespace Vemar::Glimmet;
    WalkedDocument result;
    StreamReader reader(std::move(stream));
    const SectionReader topSection = OpenTopLevelSection(reader);
    DocumentTopLevel top(topSection, limits);
    result.tileRecords = top.tileReader().records().size();

    if (readPreview) {
        if (const ChunkEntry* entry = top.directory().findFirst(PreviewImageChunk)) {
            SectionReader section = top.openChunk(*entry);
            result.preview = std::make_shared<ThumbnailImage>();
            ReadImageChunk(section, top.tileReader(), *result.preview);
            TouchEveryRow(*result.preview);
        }
        if (const ChunkEntry* entry = top.directory().findFirst(PreviewPictureChunk)) {
            const SectionReader section = top.openChunk(*entry);
            result.hasPreviewPicture = true;
            result.previewPictureSize = section.size();
        }
    }

    if (const ChunkEntry* entry = top.directory().findFirst(FullImageChunk)) {
        result.full = std::make_shared<ThumbnailImage>();
        if (const ChunkEntry* descriptor = top.selectedDescriptor()) {
            SectionReader section = top.openChunk(*descriptor);
            result.full->setProfile(ReadImageDescriptor(section, limits));
        }
        SectionReader section = top.openChunk(*entry);
        ReadImageChunk(section, top.tileReader(), *result.full);
        TouchEveryRow(*result.full);
    }
    result.cachedTiles = top.tileReader().cachedTileCount();
    return result;
}

} // namespace VemarTest
