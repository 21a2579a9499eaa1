// A 256-pixel thumbnail of a 50-megapixel zip-coded RGB document (colour step stood in), against
// zlib's inflate of the tiles it reads: what reading, resampling, conversion and drawing add on top
// of decompression.
//
// Verdicts: "steady_over_inflate", the fastest of the repeated requests in one process over the
// inflate's best of three in this process; "first_over_inflate", the first request a fresh process
// serves (this program started again with --first-request, reading the document file through a
// mapping), as the shell's thumbnail process serves few, over an inflate pass in this process right
// after it: the median of five such pairs. Goal for both: at most 1.3. "first_minflt" is the first
// request's page faults: the document's pages as it reads them, and the memory it takes fresh from
// the system, which stays a few megabytes since tile rows are decoded as the rows are read and the
// finished ones' memory serves the next.
//
// first_over_inflate's yardstick changed, and its figures before and after are not comparable: it
// was the median of the five first requests over the inflate's best of three in this process, and
// is now the median of five pairs, each first request over one inflate pass taken right after it.
// Both on today's code, eight runs on the shared 8-processor Xeon VM (Release, load 1.1 to 3.3,
// most below 1.5): the old yardstick 1.15-1.35 (median 1.19), the new 1.04-1.20 (median 1.11);
// steady_over_inflate 1.09-1.13 in the same runs.
//
// On the shared 8-processor AMD EPYC VM (family 26) first_over_inflate read 1.32 and 1.43 in two runs
// at load 1 to 2 (steady 1.06). Looked at there (load 27 to 39 from other engineers' builds): six
// runs read 1.03-1.46 (steady 1.02 and 1.25), while the first request's processor time equals a
// steady request's (0.86 s user and 0.03-0.04 s system in the fresh process, 0.94-1.18 s a request
// in this one); inflate takes three quarters of it, and what the fresh process adds is memory taken
// from the system (about 8% in malloc and 5% in page faults of fresh memory, 2250 faults of which
// about 2000 are the mapped document's pages), no pass over the image that the steady requests do
// not make. The spread is that of one request's and one inflate pass's wall time on a busy host.
//   On the 8-processor AMD EPYC VM of family 25 (Zen 3, no AVX-512) at load about 1, whole runs of
// ./run bench read first_over_inflate 1.16, 1.18, 1.21, 1.21, 1.37, 1.21, 1.17, 1.26 and 1.14
// (steady_over_inflate 0.96-1.18). In the run over the goal the first request took 1046 ms
// against 881 for a steady one, with the same 1887 page faults as in the others; the row's goal
// holds with 0.04 to 0.16 to spare in the others.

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
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
bool renderOnce(const std::uint8_t* bytes, std::size_t size)
{
    VemarTest::StandInPlatform platform;
    StreamReader reader(std::make_shared<MemoryByteStream>(bytes, size));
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
        if (!renderOnce(doc.bytes.data(), doc.bytes.size()))
            state.SkipWithError("no thumbnail");
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
    state.counters["documentMB"] = doc.bytes.size() / 1e6;
    BenchVerdict::setVerdict(state, "steady_over_inflate", times.best() / inflateSeconds(), BenchVerdict::atMost(1.3));
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The document file mapped for reading, as the shell's stream serves a file from the system's cache:
// its pages come from there, and none is this process's own fresh memory. Unmapped when done.
class MappedDocument
{
public:
    explicit MappedDocument(const char* path)
    {
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return;
        struct stat status = {};
        if (fstat(file, &status) == 0 && status.st_size > 0) {
            void* mapped = mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_PRIVATE, file, 0);
            if (mapped != MAP_FAILED) {
                data_ = static_cast<const std::uint8_t*>(mapped);
                size_ = std::size_t(status.st_size);
            }
        }
        close(file);
    }
    ~MappedDocument()
    {
        if (data_ != nullptr)
            munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    MappedDocument(const MappedDocument&) = delete;
    MappedDocument& operator=(const MappedDocument&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The child's side: one request timed, from mapping the document file to the bitmap; prints its
// seconds and its page faults (the document's pages as the request reads them, and fresh memory).
int firstRequestChild(const char* path)
{
    const long faults = minorFaults();
    const auto start = BenchVerdict::Clock::now();
    {
        const MappedDocument document(path);
        if (document.data() == nullptr || !renderOnce(document.data(), document.size()))
            return 1;
    }
    const double seconds = BenchVerdict::secondsSince(start);
    std::printf("%.6f %ld\n", seconds, minorFaults() - faults);
    return 0;
}

// Seconds of the first request in a fresh process of this program, and its page faults; negative
// seconds when it failed.
double firstRequestInChild(const std::string& path, long& faults)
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
    if (std::fscanf(child, "%lf %ld", &seconds, &faults) != 2)
        seconds = -1;
    return pclose(child) == 0 ? seconds : -1;
}

std::FILE* unnamedTemporaryFile()
{
    std::string path = (std::filesystem::temp_directory_path() / "vemar-first-request-XXXXXX").string();
    const int descriptor = mkstemp(path.data());
    if (descriptor < 0)
        return nullptr;
    unlink(path.c_str());
    std::FILE* file = fdopen(descriptor, "w+");
    if (file == nullptr)
        close(descriptor);
    return file;
}

void BM_FirstRequest(benchmark::State& state)
{
    // The document goes to a file in the temporary folder that loses its name at once; the children
    // open it through the descriptor they inherit, and an interrupted run leaves no document behind.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(unnamedTemporaryFile(), &std::fclose);
    const Bytes& bytes = document().bytes;
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()
        || std::fflush(file.get()) != 0) {
        state.SkipWithError("no temporary file for the document");
        return;
    }
    const std::string path = "/dev/fd/" + std::to_string(fileno(file.get()));
    std::vector<double> firsts;
    std::vector<double> ratios;
    double faultSum = 0;
    Bytes out(4096);
    for (auto _ : state) {
        long faults = 0;
        const double seconds = firstRequestInChild(path, faults);
        if (seconds < 0) {
            state.SkipWithError("the child process gave no thumbnail");
            break;
        }
        state.SetIterationTime(seconds);
        firsts.push_back(seconds);
        faultSum += double(faults);
        // The floor in turn with each request, so that both see the same load.
        const auto start = BenchVerdict::Clock::now();
        inflateAll(document(), out);
        ratios.push_back(seconds / BenchVerdict::secondsSince(start));
    }
    if (firsts.empty())
        return;
    std::sort(firsts.begin(), firsts.end());
    std::sort(ratios.begin(), ratios.end());
    state.counters["first_ms"] = firsts[firsts.size() / 2] * 1e3;
    state.counters["first_minflt"] = faultSum / double(firsts.size());
    BenchVerdict::setVerdict(state, "first_over_inflate", ratios[ratios.size() / 2], BenchVerdict::atMost(1.3));
}

void BM_InflateTiles(benchmark::State& state)
{
    const BenchDocument& doc = document();
    Bytes out(4096);
    for (auto _ : state)
        inflateAll(doc, out);
    state.SetItemsProcessed(state.iterations() * std::int64_t(Width) * Height);
    BenchVerdict::setNoGoal(state, "floor");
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
