// A 256-pixel thumbnail of a 50-megapixel zip-coded RGB document (colour step stood in), against
// zlib's inflate of the tiles it reads: what reading, resampling, conversion and drawing add on top
// of decompression. The goal is within 1.3 times the inflate.

#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/container/MemoryByteStream.h"
#include "thumbnail/render/RenderThumbnail.h"

#include "thumbnail/BenchImage.h"
#include "thumbnail/render/StandInPlatform.h"

// The benchmark build has no test libraries; the document writer is compiled in here.
#include "thumbnail/VemarWriter.cpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace Vemar::Glimmet;
using VemarTest::Bytes;
using namespace BenchImage;

constexpr std::uint32_t TilesPerChannel = (Width / 64) * (Height / 64);
constexpr int Channels = 3;
constexpr int ZipCodec = 1;

struct BenchDocument
{
    Bytes bytes;
    std::vector<Bytes> records; // one record a stored tile, in tile-index order
};

// Every tile stored once (no sharing between tiles or channels), so the reader inflates them all.
const BenchDocument& document()
{
    static const BenchDocument doc = [] {
        BenchDocument d;
        std::vector<Bytes> variants;
        for (int v = 0; v < Variants; ++v)
            variants.push_back(VemarTest::EncodeTile(ZipCodec, -1, tileSamples(v)));
        VemarTest::ByteWriter store;
        store.u8(ZipCodec);
        std::vector<VemarTest::Chunk> channels;
        std::uint32_t index = 0;
        for (int c = 0; c < Channels; ++c) {
            VemarTest::ByteWriter channel;
            channel.u32(Width).u32(Height).i8(-1).u8('T');
            for (std::uint32_t n = 0; n < TilesPerChannel; ++n, ++index) {
                const Bytes& record = variants[(n + c * 5) % Variants];
                store.u16(static_cast<std::uint16_t>(record.size())).bytes(record);
                d.records.push_back(record);
                channel.varint(index);
            }
            channels.push_back(VemarTest::Chunk(25, channel.data()));
        }
        VemarTest::ByteWriter mask;
        mask.u32((1u << 2) | (1u << 3) | (1u << 4));
        const Bytes image = VemarTest::BuildSection(mask.data(), channels);
        const Bytes descriptor = VemarTest::DescriptorSection(std::nullopt);
        d.bytes = VemarTest::BuildDocument(0, {VemarTest::Chunk(0x1E, store.data()), VemarTest::Chunk(0x80000D, descriptor),
                                                  VemarTest::Chunk(0x800001, image)});
        return d;
    }();
    return doc;
}

void BM_RenderThumbnail256(benchmark::State& state)
{
    const BenchDocument& doc = document();
    for (auto _ : state) {
        VemarTest::StandInPlatform platform;
        StreamReader reader(std::make_shared<MemoryByteStream>(doc.bytes.data(), doc.bytes.size()));
        const ThumbnailBitmap bitmap = RenderThumbnail(OpenTopLevelSection(reader), 256, platform);
        if (!bitmap || bitmap.width != 256 || bitmap.height != 192)
            state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(bitmap.surface->pixels());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
    state.counters["documentMB"] = doc.bytes.size() / 1e6;
}

// zlib's uncompress of the same records, tile by tile: the floor the thumbnail is measured against.
void BM_InflateTiles(benchmark::State& state)
{
    const BenchDocument& doc = document();
    Bytes out(4096);
    for (auto _ : state) {
        for (const Bytes& record : doc.records) {
            uLongf size = static_cast<uLongf>(out.size());
            uncompress(out.data(), &size, record.data(), static_cast<uLong>(record.size()));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
}

BENCHMARK(BM_RenderThumbnail256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateTiles)->Unit(benchmark::kMillisecond);

} // namespace
