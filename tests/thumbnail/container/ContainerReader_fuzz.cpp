// Fuzz target over the document reader and the tile codecs. The first byte chooses the road: even
// values read the rest as a whole document; odd values feed the rest to one codec as a tile record's
// bytes (the second byte picks the codec, the third the element type).

#include "thumbnail/DocumentWalk.h"

#include "thumbnail/codecs/BaseCodec.h"
#include "thumbnail/image/TileDescriptor.h"
#include "thumbnail/stream/MemoryByteStream.h"
#include "thumbnail/stream/SectionReader.h"
#include "thumbnail/stream/StreamReader.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

namespace {

using namespace Vemar::Glimmet;

void fuzzDocument(const std::uint8_t* data, std::size_t size)
{
    // Small limits keep each input fast: the walk reads every row of every channel, so a constant
    // channel of the default gigapixel limit would take seconds without finding anything new.
    ReaderLimits limits;
    limits.maxTilesPerChannel = 64;
    limits.maxTileRecords = 4096;
    limits.maxImageBytes = 16u << 20;
    limits.maxProfileBytes = 1u << 20;
    VemarTest::WalkDocument(std::make_shared<MemoryByteStream>(data, size), limits);
}

void fuzzCodec(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    const std::uint8_t codecId = data[0] % 4;
    const int elementType = -1 - (data[1] % 4);
    StreamReader reader(std::make_shared<MemoryByteStream>(data + 2, size - 2));
    SectionReader section(reader, 0, size - 2);
    const std::shared_ptr<BaseCodec> made = MakeTileCodec(codecId);
    DataStorage::TileDescriptor tile(elementType);
    BaseCodec& codec = *made;
    switch (elementType) {
    case ElementU8:
        codec.read8(section, tile.samples<std::uint8_t>(), TileSamples);
        break;
    case ElementU16:
        codec.read16(section, tile.samples<std::uint16_t>(), TileSamples);
        break;
    case ElementF32:
        codec.read32(section, tile.samples<float>(), TileSamples);
        break;
    default:
        codec.read64(section, tile.samples<double>(), TileSamples);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    try {
        if (data[0] % 2 == 0)
            fuzzDocument(data + 1, size - 1);
        else
            fuzzCodec(data + 1, size - 1);
    } catch (const std::exception&) {
        // Refusing a document is the expected outcome for most inputs.
    }
    return 0;
}
