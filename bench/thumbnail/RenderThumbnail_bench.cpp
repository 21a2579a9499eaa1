// A 256-pixel thumbnail of a 50-megapixel zip-coded RGB document (colour step stood in), against
// zlib's inflate of the tiles it reads: what reading, resampling, conversion and drawing add on top
// of decompression.
//
// Verdicts, both against the inflate's best of three in this process: "steady_over_inflate", the
// fastest of the repeated requests in one process; "first_over_inflate", the median over five fresh
// processes (this program started again with --first-request) of the first request each serves, as
// the shell's thumbnail process serves few. Goal for both: at most 1.3.

#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/render/RenderThumbnail.h"
#include "thumbnail/stream/MemoryByteStream.h"

#include "thumbnail/BenchImage.h"
#include "thumbnail/render/StandInPlatform.h"

#include "thumbnail/VemarWriter.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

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
        d.bytes = VemarTest::BuildDocument(0,
            {VemarTest::Chunk(0x1E, store.data()), VemarTest::Chunk(0x80000D, descriptor),
                VemarTest::Chunk(0x800001, image)});
        return d;
    }();
    return doc;
}

// One thumbnail request over the document's bytes; false when no thumbnail of the expected size came.
bool renderOnce(const Bytes& bytes)
{
    VemarTest::StandInPlatform platform;
    StreamReader reader(std::make_shared<MemoryByteStream>(bytes.data(), bytes.size()));
    const ThumbnailBitmap bitmap = RenderThumbnail(OpenTopLevelSection(reader), 256, platform);
    if (!bitmap || bitmap.width != 256 || bitmap.height != 192)
        return false;
    benchmark::DoNotOptimize(bitmap.surface->pixels());
    return true;
}

// zlib's uncompress of the same records, tile by tile: the floor the thumbnail is measured against.
void inflateAll(const BenchDocument& doc, Bytes& out)
{
    for (const Bytes& record : doc.records) {
        uLongf size = static_cast<uLongf>(out.size());
        uncompress(out.data(), &size, record.data(), static_cast<uLong>(record.size()));
    }
    benchmark::DoNotOptimize(out.data());
}

double inflateSeconds()
{
    static const double best = [] {
        Bytes out(4096);
        double fastest = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto start = BenchVerdict::Clock::now();
            inflateAll(document(), out);
            fastest = std::min(fastest, BenchVerdict::secondsSince(start));
        }
        return fastest;
    }();
    return best;
}

void BM_RenderThumbnail256(benchmark::State& state)
{
    const BenchDocument& doc = document();
    BenchVerdict::IterationTimes times;
    for (auto _ : state) {
        BenchVerdict::IterationTimes::Lap lap(times);
        if (!renderOnce(doc.bytes))
            state.SkipWithError("no thumbnail");
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
    state.counters["documentMB"] = doc.bytes.size() / 1e6;
    BenchVerdict::setVerdict(state, "steady_over_inflate", times.best() / inflateSeconds(), BenchVerdict::atMost(1.3));
}

// The child's side: the document read from the file, then one request timed; prints its seconds.
int firstRequestChild(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto start = BenchVerdict::Clock::now();
    if (!renderOnce(bytes))
        return 1;
    std::printf("%.6f\n", BenchVerdict::secondsSince(start));
    return 0;
}

// Seconds of the first request in a fresh process of this program; negative when it failed.
double firstRequestInChild(const std::string& path)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    self[length] = 0;
    const std::string command = "'" + std::string(self) + "' --first-request '" + path + "'";
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return -1;
    double seconds = -1;
    if (std::fscanf(child, "%lf", &seconds) != 1)
        seconds = -1;
    return pclose(child) == 0 ? seconds : -1;
}

void BM_FirstRequest(benchmark::State& state)
{
    const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("vemar-first-request-" + std::to_string(getpid()) + ".vemar");
    {
        std::ofstream file(path, std::ios::binary);
        const Bytes& bytes = document().bytes;
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<double> firsts;
    for (auto _ : state) {
        const double seconds = firstRequestInChild(path.string());
        if (seconds < 0) {
            state.SkipWithError("the child process gave no thumbnail");
            break;
        }
        state.SetIterationTime(seconds);
        firsts.push_back(seconds);
    }
    std::filesystem::remove(path);
    if (firsts.empty())
        return;
    std::sort(firsts.begin(), firsts.end());
    const double median = firsts[firsts.size() / 2];
    state.counters["first_ms"] = median * 1e3;
    BenchVerdict::setVerdict(state, "first_over_inflate", median / inflateSeconds(), BenchVerdict::atMost(1.3));
}

void BM_InflateTiles(benchmark::State& state)
{
    const BenchDocument& doc = document();
    Bytes out(4096);
    for (auto _ : state)
        inflateAll(doc, out);
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
}

BENCHMARK(BM_RenderThumbnail256)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstRequest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_InflateTiles)->Unit(benchmark::kMillisecond);

} // namespace

// Google Benchmark's own main, and the child's side of BM_FirstRequest.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--first-request") == 0)
        return firstRequestChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
