// Decoding every tile of a 50-megapixel document, one document per tile codec, against plain zlib
// inflate (or a plain copy for raw tiles) of the same record bytes: the difference is what the
// container reader, the buffered stream and the codecs add on top of zlib.

#include "thumbnail/codecs/VemarLossyCodec.h"
#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/container/ImageChunkReader.h"
#include "thumbnail/container/MemoryByteStream.h"

#include "thumbnail/BenchImage.h"

// The benchmark build has no test libraries; the document writer is compiled in here.
#include "thumbnail/VemarWriter.cpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace Vemar::Glimmet;
using VemarTest::Bytes;
using namespace BenchImage;

constexpr std::uint32_t TileCount = (Width / 64) * (Height / 64);

// Lossy tiles straight from coefficients (a forward transform of 12288 tiles would dwarf the
// benchmark): low frequencies set, the rest zero, as a smooth image gives them.
Bytes lossyRecord(int variant)
{
    std::vector<std::int8_t> plane(4096, 0);
    for (int block = 0; block < 16; ++block)
        for (int v = 0; v < 6; ++v)
            for (int u = 0; u < 6 - v; ++u)
                plane[(block / 4 * 16 + v) * 64 + block % 4 * 16 + u]
                    = static_cast<std::int8_t>((variant * 7 + block * 3 + u * 5 - v * 11) % 40 - 20);
    return VemarTest::ZlibCompress(VemarTest::LossyCoefficientBytes(plane));
}

struct BenchDocument
{
    Bytes bytes;
    std::vector<Bytes> records; // record bytes of each variant
};

const BenchDocument& document(int codec)
{
    static std::map<int, BenchDocument> documents;
    auto found = documents.find(codec);
    if (found != documents.end())
        return found->second;

    BenchDocument doc;
    for (int v = 0; v < Variants; ++v)
        doc.records.push_back(codec == 3 ? lossyRecord(v) : VemarTest::EncodeTile(codec, -1, tileSamples(v)));

    VemarTest::ByteWriter store;
    store.u8(static_cast<std::uint8_t>(codec));
    VemarTest::ByteWriter channel;
    channel.u32(Width).u32(Height).i8(-1).u8('T');
    for (std::uint32_t n = 0; n < TileCount; ++n) {
        const Bytes& record = doc.records[n % Variants];
        store.u16(static_cast<std::uint16_t>(record.size())).bytes(record);
        channel.varint(n);
    }
    VemarTest::ByteWriter mask;
    mask.u32(1u << 1);
    const Bytes image = VemarTest::BuildSection(mask.data(), {VemarTest::Chunk(25, channel.data())});
    doc.bytes = VemarTest::BuildDocument(0, {VemarTest::Chunk(0x1E, store.data()), VemarTest::Chunk(0x800001, image)});
    return documents.emplace(codec, std::move(doc)).first->second;
}

void BM_DecodeDocument(benchmark::State& state)
{
    const BenchDocument& doc = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        StreamReader reader(std::make_shared<MemoryByteStream>(doc.bytes.data(), doc.bytes.size()));
        DocumentTopLevel top(OpenTopLevelSection(reader));
        SectionReader section = top.openChunk(*top.directory().findFirst(FullImageChunk));
        ThumbnailImage image;
        ReadImageChunk(section, top.tileReader(), image);
        benchmark::DoNotOptimize(image.channel(1)->tileAt(TileCount - 1)->data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
    state.SetBytesProcessed(state.iterations() * std::int64_t(doc.bytes.size()));
    state.counters["documentMB"] = doc.bytes.size() / 1e6;
}

// The same record bytes through zlib's uncompress (or memcpy for raw tiles), with the lossy inverse
// transform added for lossy tiles: the floor the reader is measured against.
void BM_PlainInflate(benchmark::State& state)
{
    const int codec = static_cast<int>(state.range(0));
    const BenchDocument& doc = document(codec);
    std::vector<Bytes> out(TileCount / Variants, Bytes(4097));
    std::array<float, 4096> plane{};
    for (auto _ : state) {
        for (std::uint32_t n = 0; n < TileCount; ++n) {
            const Bytes& record = doc.records[n % Variants];
            Bytes& target = out[n % out.size()];
            if (codec == 0) {
                std::memcpy(target.data(), record.data(), 4096);
                continue;
            }
            uLongf size = static_cast<uLongf>(target.size());
            uncompress(target.data(), &size, record.data(), static_cast<uLong>(record.size()));
            if (codec == 3)
                VemarLossyCodec::InverseTransform(target.data(), plane.data());
        }
        benchmark::DoNotOptimize(out.front().data());
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
}

void codecArguments(benchmark::internal::Benchmark* b)
{
    b->ArgName("codec");
    for (int codec : {0, 1, 2, 3})
        b->Arg(codec);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DecodeDocument)->Apply(codecArguments);
BENCHMARK(BM_PlainInflate)->Apply(codecArguments);

} // namespace
