// Decoding every tile of a 50-megapixel document, one document per tile codec, against plain zlib
// inflate (or a plain copy for raw tiles) of the same record bytes: the difference is what the
// container reader, the buffered stream and the codecs add on top of zlib. Like the reader, the floor
// gives every tile a zeroed block of its own, kept until the document is done, and takes raw tiles
// from where they lie in the document.
//
// Both sides are timed in their steady state: one untimed pass first, since the first pass in a
// process pays for taking the tiles' memory from the system (see RenderThumbnail_bench for that
// cost). Verdict: "decode_over_floor", the reader's fastest pass over the floor's fastest pass for the
// same codec, the two taking turns, three passes each; goal at most 1.5 for the zip codecs and the
// lossy codec, at most 3 for raw tiles, whose floor is a bare copy. The verdict used to take the
// reader's passes from the timed loop, which runs the lossy document (0.7 s a pass) once, against the
// floor's best of three taken earlier: one whole run on the AMD EPYC host read 1.58 there, where
// runs of the program read 1.05 to 1.06.
//
// On the 8-processor AMD EPYC VM raw tiles measured 1.77-2.43 in runs of the program and 3.08 in one
// whole run (zip and lossy 1.05-1.19): most of the difference was the reader's cache of decoded
// tiles, a tree with a node for every tile. It now keeps one entry per record in an array, made once
// a document (a tree holds only a stored tile read in a second element type): raw 1.00-1.05, the
// others 1.04-1.14, in three runs taking turns with the code before at load 1.

#include "thumbnail/codecs/VemarLossyCodec.h"
#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/container/ImageChunkReader.h"
#include "thumbnail/stream/MemoryByteStream.h"

#include "thumbnail/BenchImage.h"

#include "thumbnail/VemarWriter.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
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
    std::vector<std::size_t> tileOffsets; // where each tile's bytes start in the document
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
    std::vector<std::size_t> inStore;
    for (std::uint32_t n = 0; n < TileCount; ++n) {
        const Bytes& record = doc.records[n % Variants];
        store.u16(static_cast<std::uint16_t>(record.size()));
        inStore.push_back(store.data().size());
        store.bytes(record);
        channel.varint(n);
    }
    VemarTest::ByteWriter mask;
    mask.u32(1u << 1);
    const Bytes image = VemarTest::BuildSection(mask.data(), {VemarTest::Chunk(25, channel.data())});
    doc.bytes = VemarTest::BuildDocument(0, {VemarTest::Chunk(0x1E, store.data()), VemarTest::Chunk(0x800001, image)});
    // The store is the first chunk: its bytes follow the signature and the descriptor index.
    const std::size_t storeStart = 8 + 2;
    for (std::size_t offset : inStore)
        doc.tileOffsets.push_back(storeStart + offset);
    return documents.emplace(codec, std::move(doc)).first->second;
}

void decodeDocument(const BenchDocument& doc)
{
    StreamReader reader(std::make_shared<MemoryByteStream>(doc.bytes.data(), doc.bytes.size()));
    DocumentTopLevel top(OpenTopLevelSection(reader));
    SectionReader section = top.openChunk(*top.directory().findFirst(FullImageChunk));
    ThumbnailImage image;
    ReadImageChunk(section, top.tileReader(), image);
    benchmark::DoNotOptimize(image.channel(1)->tileAt(TileCount - 1)->data());
}

// The same tiles through zlib's uncompress (or memcpy from the document for raw tiles), with the lossy
// inverse transform added for lossy tiles, each into a zeroed block of its own: the floor the reader
// is measured against.
void plainDecode(int codec, const BenchDocument& doc)
{
    std::vector<std::unique_ptr<std::uint8_t[]>> tiles(TileCount);
    std::array<float, 4096> plane{};
    Bytes leading(4097);
    for (std::uint32_t n = 0; n < TileCount; ++n) {
        tiles[n].reset(new std::uint8_t[4096]());
        std::uint8_t* target = tiles[n].get();
        if (codec == 0) {
            std::memcpy(target, doc.bytes.data() + doc.tileOffsets[n], 4096);
            continue;
        }
        const Bytes& record = doc.records[n % Variants];
        // The leading-byte codec's stream inflates to one byte more than the tile.
        std::uint8_t* out = codec == 2 ? leading.data() : target;
        uLongf size = codec == 2 ? 4097 : 4096;
        uncompress(out, &size, record.data(), static_cast<uLong>(record.size()));
        if (codec == 2)
            std::memcpy(target, leading.data() + 1, 4096);
        if (codec == 3)
            VemarLossyCodec::InverseTransform(target, plane.data());
    }
    benchmark::DoNotOptimize(tiles.back().get());
    benchmark::DoNotOptimize(plane.data());
}

void BM_DecodeDocument(benchmark::State& state)
{
    const int codec = static_cast<int>(state.range(0));
    const BenchDocument& doc = document(codec);
    decodeDocument(doc); // untimed: the first pass takes the tiles' memory from the system
    for (auto _ : state)
        decodeDocument(doc);
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
    state.SetBytesProcessed(state.iterations() * std::int64_t(doc.bytes.size()));
    state.counters["documentMB"] = doc.bytes.size() / 1e6;
    plainDecode(codec, doc); // untimed, as the reader's first pass
    // Raw tiles' floor is a bare copy, which leaves the reader's own work the larger share.
    const double ratio = BenchVerdict::bestRatio([&] { decodeDocument(doc); }, [&] { plainDecode(codec, doc); });
    BenchVerdict::setVerdict(state, "decode_over_floor", ratio, BenchVerdict::atMost(codec == 0 ? 3 : 1.5));
}

void BM_PlainDecode(benchmark::State& state)
{
    const int codec = static_cast<int>(state.range(0));
    const BenchDocument& doc = document(codec);
    plainDecode(codec, doc);
    for (auto _ : state)
        plainDecode(codec, doc);
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
    BenchVerdict::setNoGoal(state, "floor");
}

void codecArguments(benchmark::internal::Benchmark* b)
{
    b->ArgName("codec");
    for (int codec : {0, 1, 2, 3})
        b->Arg(codec);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DecodeDocument)->Apply(codecArguments);
BENCHMARK(BM_PlainDecode)->Apply(codecArguments);

} // namespace
