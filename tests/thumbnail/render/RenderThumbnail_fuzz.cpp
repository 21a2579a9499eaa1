// Fuzz target over the whole thumbnail road of a document: reading, previews, fitting, resampling,
// conversion and drawing through the stand-in platform. It takes the reader's fuzz inputs: the
// first byte picks the requested size (its odd values are skipped, which the reader's target
// spends on its codecs), the rest is the document.

#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/render/RenderThumbnail.h"
#include "thumbnail/stream/MemoryByteStream.h"

#include "thumbnail/render/StandInPlatform.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Vemar::Glimmet;
    if (size < 1 || data[0] % 2 != 0)
        return 0;
    static const std::int32_t sizes[] = {256, 1, 16, 96, 257, 1024, 0, 3};
    const std::int32_t requested = sizes[(data[0] / 2) % 8];
    // Small limits keep each input fast (see the reader's target).
    ReaderLimits limits;
    limits.maxTilesPerChannel = 64;
    limits.maxTileRecords = 4096;
    limits.maxImageBytes = 16u << 20;
    limits.maxProfileBytes = 1u << 20;
    try {
        VemarTest::StandInPlatform platform;
        StreamReader reader(std::make_shared<MemoryByteStream>(data + 1, size - 1));
        const ThumbnailBitmap bitmap = RenderThumbnail(OpenTopLevelSection(reader), requested, platform, limits);
        if (bitmap && (bitmap.width < 1 || bitmap.height < 1))
            __builtin_trap();
    } catch (const std::exception&) {
        // Refusing a document is the expected outcome for most inputs.
    }
    return 0;
}
