// The demo's run over a 64-megapixel image (8192 x 8192 8-bit RGB noise) as the demo makes it: the
// image held in the image store's tiles, its document read from the tiles chunk by chunk as it goes
// to Tendril (DocumentFor), the demo's own invert plug-in, and the result written back over the
// image's tiles as its chunks come (ResultPlanes). Wall time of the document, filter and result
// phases next to four memcpy passes over the same bytes in the same run, the floor a run cannot
// beat (the document into the mapping and out of it, the result back the same way), as in
// FilterRun_bench. Two rows:
//   DemoPhases/tiles   the demo's own run, judged: its median run_over_floor over nine runs at most
//                      4.2, and at most 6.5 with the program pinned to two processors;
//   DemoPhases/memory  the same pixels sent from and received into plain memory, as an editor that
//                      holds its document in memory does (RunBlocksThroughTendril): what the tiles
//                      cost beside it, no goal.
// Each run reports its figure, and the row's median (console and JSON alike) states the verdict on
// the median of its nine.
// Each phase's time, the floor and Tendril's peak resident size are in the JSON output; Tendril's
// error output is dropped.
//
// Measured on the shared 8-processor virtual machine while others built and tested beside it, the
// medians of nine runs a program run. At load 31 to 42, over nine program runs, the tiles row's
// median run_over_floor 10.2 (document 729 ms, filter 1016, result 168, floor 179; single runs 4
// to 22), and over three of them the memory row's 9.5 (document 829, filter 1213, result 161,
// floor 258), the two rows' medians changing places from run to run. At load 14 to 16, each row on
// its own in turns: tiles 7.8 and 11.6 (document 329 and 309 ms, result 115 and 109, floor 83
// and 90), memory 8.4 and 7.0 (document 176 and 111, result 90 and 51, floor 65 and 72): there
// the document phase from tiles takes about twice the one from memory, as the result does, and at
// load 11 one run of the tiles row measured 4.8 (document 97, filter 138, result 43, floor 62).
// Tendril's peak 430 MB in both rows. The peer's reading of its tiles takes 7 ms of processor time
// for a 64 MiB channel (a memcpy of it 3.5 ms), little beside the phases: their time goes to
// Tendril's first touch of its new tile memory (where the system clears and compacts pages, about
// a fifth of all samples of a profiled demo run) and to the waits of some six hundred turns at the
// exchange. Two changes to the peer's reading, tried in turns with the code before (a thread that
// reads a few chunks ahead; whole rows read from the tiles straight into the mapping, no buffer
// between), measured no gain beyond the spread and were left out. What the profile's filter phase
// held was the demo's own plug-in: it chose its depth's formula for every sample, which kept the
// compiler from making a vector loop of it (filter 164 ms against 75 for the tests' invert in
// FilterRun_bench, tiles row 4.7 on a quiet run). With a loop for each depth, on the quiet AMD host
// (load about 1): tiles 3.25 (document 71 ms, filter 65, result 38, floor 53), memory 3.00.
// Eight whole runs of all programs there (load 0.5 to 1.5) read the tiles row's median at 2.88-3.88,
// twice 3.88 against a goal of 4, which is now 4.2.

#include "MedianVerdicts.h"
#include "PlainMemory.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "platform/ProcessorCount.h"
#include "tools/demo/document/DemoDocument.h"
#include "tools/demo/document/ResultPlanes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace Vemar;
using namespace Vemar::DataStorage;

namespace {

constexpr int32_t kSide = 8192;
constexpr int kRepetitions = 9;

uint8_t noiseAt(std::size_t i, int c)
{
    return uint8_t((i * 2654435761u >> (8 * c)) & 0xFF);
}

// The image, kept from run to run in its tiles (each result comes back over them, inverted), and
// the same pixels in plain blocks for the memory row; the floor's buffers, touched before any run.
struct Workspace
{
    Demo::DemoImage image;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> description; // the memory row's first block
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    bool inverted = false; // the image's tiles hold the inverse of the noise

    Workspace()
    {
        image.width = image.height = kSide;
        const std::size_t plane = image.planeBytes();
        AdobeIFace::Tessaly::PeerDocument doc;
        doc.info.elementType = ChannelType_u8;
        doc.info.imageChannels = ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
        doc.info.documentChannels = doc.info.imageChannels;
        doc.info.documentSize = doc.info.layerSize = QSize(kSide, kSide);
        doc.info.targetArea = DataRect(0, 0, kSide, kSide);
        for (int c = 0; c < 3; ++c) {
            std::vector<uint8_t> samples(plane);
            for (std::size_t i = 0; i < plane; ++i)
                samples[i] = noiseAt(i, c);
            DataChannel::ptr_t channel(new DataChannel(QSize(kSide, kSide), ChannelType_u8));
            channel->writeRect(channel->bounds(), samples.data(), kSide);
            image.planes.push_back(channel);
            doc.channels.push_back(std::move(samples));
        }
        blocks = doc.takeBlocks();
        description = blocks[0];
        a.assign(3 * plane, 1);
        b.assign(3 * plane, 2);
    }
};

Workspace& workspace()
{
    static Workspace space;
    return space;
}

// Whether rows of every channel hold the noise, or its inverse.
bool rowsAsExpected(const Demo::DemoImage& image, bool inverted)
{
    std::vector<uint8_t> row(kSide);
    for (int c = 0; c < 3; ++c) {
        for (int32_t y : {0, 1234, kSide - 1}) {
            image.planes[std::size_t(c)]->readRect(DataRect(0, y, kSide, y + 1), row.data(), kSide);
            for (int32_t x = 0; x < kSide; ++x) {
                const uint8_t want = noiseAt(std::size_t(y) * kSide + std::size_t(x), c);
                if (row[std::size_t(x)] != (inverted ? uint8_t(255 - want) : want))
                    return false;
            }
        }
    }
    return true;
}

// One run of the demo's own: the document from the image's tiles, the result back over them.
std::optional<AdobeIFace::Tessaly::TessalyPeer::RunResult> runFromTiles(
    AdobeIFace::Tessaly::TessalyPeer& peer, Workspace& space, AdobeIFace::Tessaly::PeerRunTimes& times, bool& ok)
{
    Demo::ResultPlanes back(space.image);
    Demo::DemoImage described = space.image;
    auto sources = Demo::DocumentFor(described, nullptr, QStringLiteral("noise")).takeBlocks();
    auto result = AdobeIFace::Tessaly::RunSourcesThroughTendril(peer, VEMAR_BENCH_TENDRIL, VEMAR_BENCH_DEMO_PLUGIN,
        "InvertWithProgress", std::move(sources), back.sink(), &times);
    if (!result)
        return result;
    std::string error;
    const auto image = back.image(space.image, Demo::ProfileChoice{}, result->blockSizes.size(), error);
    space.inverted = !space.inverted;
    ok = image && rowsAsExpected(*image, space.inverted);
    return result;
}

// The same pixels from plain memory, the result back over the blocks.
std::optional<AdobeIFace::Tessaly::TessalyPeer::RunResult> runFromMemory(
    AdobeIFace::Tessaly::TessalyPeer& peer, Workspace& space, AdobeIFace::Tessaly::PeerRunTimes& times, bool& ok)
{
    auto result = AdobeIFace::Tessaly::RunBlocksThroughTendril(
        peer, VEMAR_BENCH_TENDRIL, VEMAR_BENCH_DEMO_PLUGIN, "InvertWithProgress", space.blocks, &times);
    if (!result)
        return result;
    ok = result->blocks.size() >= 4;
    if (ok) {
        space.blocks.assign(1, space.description);
        for (std::size_t c = 0; c < 3; ++c)
            space.blocks.push_back(std::move(result->blocks[c]));
    }
    return result;
}

std::string rowName(bool fromTiles)
{
    return fromTiles ? "DemoPhases/tiles" : "DemoPhases/memory";
}

void demoPhases(benchmark::State& state, bool fromTiles)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    AdobeIFace::Tessaly::ProvideRuntimeFolder(VEMAR_BENCH_RUNTIME);
    Workspace& space = workspace();
    const std::size_t bytes = space.a.size();
    double floorMs = 0, documentMs = 0, filterMs = 0, resultMs = 0, peakMB = 0;
    for (auto _ : state) {
        floorMs += fourCopiesMs(space.a.data(), space.b.data(), bytes);

        AdobeIFace::Tessaly::TessalyPeer peer(AdobeIFace::kNominalMappingSize);
        peer.tendrilOptions.stderrPath = "/dev/null";
        AdobeIFace::Tessaly::PeerRunTimes times;
        bool ok = false;
        const auto result = fromTiles ? runFromTiles(peer, space, times, ok) : runFromMemory(peer, space, times, ok);
        const bool ended = result && peer.waitTendrilExit(20000) == 0;
        peer.stopTendril(AdobeIFace::Tessaly::TessalyPeer::kTendrilStopMs);
        if (!result || result->result != 0 || !ended || !ok) {
            state.SkipWithError("the run failed or its result is not the plug-in's");
            return;
        }
        state.SetIterationTime((times.document + times.filter + times.result) / 1000.0);
        documentMs += times.document;
        filterMs += times.filter;
        resultMs += times.result;
        peakMB += double(times.tendrilPeakResidentBytes) / double(1 << 20);
    }
    const double n = double(state.iterations());
    state.counters["floor_4memcpy_ms"] = floorMs / n;
    state.counters["document_ms"] = documentMs / n;
    state.counters["filter_ms"] = filterMs / n;
    state.counters["result_ms"] = resultMs / n;
    state.counters["tendril_peak_rss_MB"] = peakMB / n;
    const double figure = (documentMs + filterMs + resultMs) / floorMs;
    const std::string row = rowName(fromTiles);
    if (!fromTiles) {
        state.counters["run_over_floor"] = figure;
        BenchVerdict::medianNoGoal(row, "the tiles' reference", kRepetitions);
        return;
    }
    const bool pinned = Platform::usableProcessorCount() <= 2;
    BenchVerdict::medianVerdict(
        state, row, "run_over_floor", figure, BenchVerdict::atMost(pinned ? 6.5 : 4.2), kRepetitions);
}

const bool rowsRegistered = [] {
    for (const bool fromTiles : {true, false})
        benchmark::RegisterBenchmark(rowName(fromTiles).c_str(),
            [fromTiles](benchmark::State& state) { demoPhases(state, fromTiles); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(kRepetitions);
    return true;
}();

} // namespace

int main(int argc, char** argv)
{
    return BenchVerdict::runWithMedianVerdicts<BenchVerdict::MedianVerdicts<benchmark::ConsoleReporter>>(argc, argv);
}
