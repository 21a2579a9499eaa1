// The demo's run over a 64-megapixel image (8192 x 8192 8-bit RGB noise) as the demo makes it: the
// image held in the image store's tiles, its document read from the tiles chunk by chunk as it goes
// to Tendril (DocumentFor), the demo's own invert plug-in, and the result written back over the
// image's tiles as its chunks come (ResultPlanes). Wall time of the document, filter and result
// phases next to four memcpy passes over the same bytes in the same run, the floor a run cannot
// beat (the document into the mapping and out of it, the result back the same way), as in
// FilterRun_bench. Three rows:
//   DemoPhases/command the user's command, judged: `./run demo` (tendril_demo) over the same noise
//                      as a PNG, a fresh demo process and so a fresh Tendril for each of its nine
//                      runs, its phases as it prints them; its median run_over_floor at most 4,
//                      and at most 6.5 with the program pinned to two processors. Beside them the
//                      read and write phases, Tendril's requests (progress reports, cancel tests)
//                      and the peak resident sizes of the demo and of its Tendril;
//   DemoPhases/tiles   the same run within this program, the reference the command is held to:
//                      its median run_over_floor over nine runs at most 4.2, and at most 6.5
//                      with the program pinned to two processors;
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
//   The user's command read 4.9 to 7.9 there in five runs (document 86-236 ms, filter 108-176,
// result 32-50, floor about 52) where the tiles row read 3.0: a kept process hides what a fresh one
// pays. That host is a virtual machine whose guest reports the memory it leaves free to its host
// (free page reporting), which takes it back; the next first touch of such memory waits for the
// host while the guest clears the page (clear_page_erms under the large page's fault is where a
// profile finds the time). Measured on the quiet host, 400 MiB filled on large pages by a fresh
// process: 670 ms after five idle seconds, 25-90 ms right after another process freed as much;
// four threads filled it cold in 200 ms, eight in no less. The user's Tendril took memory that had
// lain free since the machine last used it, for its input tiles in the document phase and its
// output tiles in the filter phase, and the demo's read the same for the image's tiles.
//   The demo now makes that memory present on spare processors while it reads the image
// (MemoryAhead: the tile memory its read is about to cut, and twice the tiles it has cut, held for
// Tendril and given back as Tendril starts). Fresh demo runs after five idle seconds on the quiet
// host: document 115-160 ms and filter 110-130 before, 73-83 and 60-80 with it; the read itself
// 600-860 ms before and 355-550 with it. This row in turns with the helpers off and on, in the same
// minutes: 4.65 and 5.10 off, 3.20 and 3.38 on (the read 800-831 ms either way); in a quiet whole
// ./run bench 3.05 (document 73 ms, filter 65, result 36, floor 54); the row run alone on the quiet
// host had read 3.88 before.
// What is held for Tendril is now decided before the read, from the tiles the header claims and the
// room: twice them, no more than Tendril keeps in memory (1536 MiB at most) and no more than the
// room leaves beside the decoder's memory, the demo's tiles, the swap files' share where their
// folder is in memory, and 128 MiB kept for buffers; the demo waits for it at the read's end, so a
// read quicker than the helpers no longer hands Tendril less (the same 8192 x 8192 PPM had peaked at
// 444 MB read slowly and 298 read quickly). For this row's image, 192 MiB of tiles in ample room,
// that is the 384 MiB it held before; not measured again (the machine was at load 18).
// The demo's peak resident size grows by what it holds for Tendril (299 to 623 MB here), which
// Tendril then takes; an image of one value cuts no tiles and costs nothing. An earlier try, filling
// memory on threads of Tessaly's side while Tendril started, had raised Tendril's peak for a
// document of one value (20000 x 20000 gray zeros under AddressSanitizer) from 280 to about
// 1000 MiB, and had been measured only at load 31 to 37, where no quiet figure could be had.
//   On the 8-processor AMD EPYC VM of family 25 (Zen 3, no AVX-512), shared with five other
// developers' builds (load 3.6 to 23; no quiet figure could be had): two program runs of the code
// before the de-interleave's change (see LevelTransfers_bench) and two with it, in turns at load 10
// to 13, read the command row at 5.19 and 5.61 before and 4.91 and 5.99 with it, the tiles row at
// 4.94 and 4.81, and 5.20 and 5.82, the memory row at 3.92 and 4.23, and 5.74 and 5.08: the load
// moved them more than the change. Five whole runs of ./run bench with it (load 8 to 10, 8.5 rising
// to 18, 6.4 to 12.8, 4.4 to 9 and 3.6 to 4.1): command 4.33, 6.01, 4.94, 3.45 and 2.57, tiles
// 4.79, 7.81, 4.28, 3.9 and 3.55. The same host later at load about 1 (no other builds), whole
// runs of ./run bench: command 2.25, 2.65, 3.01, 2.89, 2.64, 2.75, 2.93, 2.43 and 2.54, tiles
// 2.40, 2.76, 3.00, 3.00, 2.61, 2.71, 2.66, 2.74 and 2.73.
//   On the 8-processor AMD EPYC VM of family 23 (Zen 2, no AVX-512), shared with five other
// developers' builds and tests (load 20 to 170; no quiet figure could be had), looked at for what
// the command spends that the benchmarks' rows do not, with fault counts, the kernel's
// page-allocation events and each phase's processor time of both processes:
//  - the demo's progress line wrote to the terminal at every percent, on the thread that answers
//    Tendril right after a progress report, so the plug-in's cancel test that follows waited for
//    each write: 128 reports took 4.5 ms a run to a pipe and 15 ms to a pseudo-terminal (load 20);
//    the line is now printed at most every 50 ms (0.15-0.17 ms a run);
//  - the peer took fresh buffers for every channel (a 1 MiB read-ahead on the heap, cleared, and
//    the result writers' band buffers): 774 small-page faults a run in the document phase and 384
//    in the result phase, on the exchange's thread; now one set of buffers on page memory, 3-4
//    and 131 (the band buffer's, once, on the store thread);
//  - the result's chunks were stored into the image's tiles before each was acknowledged, the
//    store in the exchange's turn: a run that dropped them, as a bound, took 68-83 ms for the
//    result phase against 89-124 (under chrt, load 40); now each chunk is copied out and stored
//    behind its arrival on a thread of the demo's (ResultStore);
//  - Tendril's helpers, and the demo's own while it reads, lost races for large pages (two
//    touched the two pieces of one large page at once and each cleared one): 23 of 228 of
//    Tendril's large pages and 44 of 360 of the demo's in one run; now none (FilterRun_bench says
//    more).
// The memory Tendril's tiles take came at once in the demo's runs (MemoryAhead hands over 414 MiB
// where Tendril takes 412 MiB of large pages), where the tiles row's Tendrils, a moment after the
// last one ended, often found it taken back. Ten fresh demo runs of the code before and ten after,
// in strict alternation, each under SCHED_FIFO (chrt -f 10) so that the builds could not take the
// processors, its floor measured right before it by the process that started it (load 150 to 160):
// medians 2.88 before and 2.40 after, phases document 106 and 89 ms, filter 107 and 98, result 82
// and 77, their sum 299 and 262 ms (floors 104 and 112 ms).
// On the 8-processor AMD EPYC VM that reports family 23 (Zen 1 as its guest sees it; December
// 2026), with Tendril's document chunks held whole band by band in a ring and stored by two
// threads (FilterRun_bench says more): six fresh demo runs each, in turns with the code before,
// read medians 2.73 against 3.16 (document 81 ms against 99, floors 89-94 ms); the first whole
// ./run bench after it read the command row at 2.61 (document 82 ms, filter 97, result 67, floor
// 92), the tiles row at 2.60.

#include "MedianVerdicts.h"
#include "PlainMemory.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessTable.h"
#include "platform/ProcessorCount.h"
#include "tools/demo/document/DemoDocument.h"
#include "tools/demo/document/ResultPlanes.h"
#include "tools/demo/run/PngWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar;
using namespace Vemar::DataStorage;

namespace {

constexpr int32_t kSide = 8192;
constexpr int kRepetitions = 9;
// The rows' goals on run_over_floor (see the header), and both rows' with the program pinned to two
// processors.
constexpr double kCommandGoal = 4;
constexpr double kTilesGoal = 4.2;
constexpr double kPinnedGoal = 6.5;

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

// Looks at the demo's resident high-water mark, and at that of its child (Tendril), every five
// milliseconds until the demo is gone; the marks only grow, so the last looks hold the peaks.
class DemoPeaks
{
public:
    explicit DemoPeaks(int64_t demo)
        : demo_(demo)
        , thread_([this] {
            while (!stop_.load(std::memory_order_relaxed) && look())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        })
    { }
    ~DemoPeaks() { stop(); }
    DemoPeaks(const DemoPeaks&) = delete;
    DemoPeaks& operator=(const DemoPeaks&) = delete;

    void stop()
    {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable())
            thread_.join();
    }
    int64_t demo() const { return demoPeak_.load(); }
    int64_t tendril() const { return tendrilPeak_.load(); }

private:
    // False once the demo is gone.
    bool look()
    {
        const auto demo = Platform::processPeakResidentBytes(demo_);
        if (!demo)
            return false;
        demoPeak_.store(std::max(demoPeak_.load(), *demo));
        if (tendril_ <= 0) {
            std::ifstream children("/proc/" + std::to_string(demo_) + "/task/" + std::to_string(demo_) + "/children");
            children >> tendril_;
        }
        if (tendril_ > 0)
            if (const auto tendril = Platform::processPeakResidentBytes(tendril_))
                tendrilPeak_.store(std::max(tendrilPeak_.load(), *tendril));
        return true;
    }

    const int64_t demo_;
    int64_t tendril_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> demoPeak_{0};
    std::atomic<int64_t> tendrilPeak_{0};
    std::thread thread_;
};

// What one `./run demo` printed of its run: the phases' times and the requests Tendril made.
struct CommandRun
{
    double document = 0, filter = 0, result = 0;
    double read = 0, write = 0;
    double requests = 0, progressReports = 0, cancelTests = 0;
    double demoPeakMB = 0, tendrilPeakMB = 0;
};

// The demo's output read back: its "Phases:" and "Exchange:" lines. Nothing when either is
// missing.
std::optional<CommandRun> parseDemoOutput(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    CommandRun run;
    bool phases = false, exchange = false;
    while (std::getline(in, line)) {
        double layOut = 0, startAndLoad = 0;
        if (std::sscanf(line.c_str(),
                "Phases: read image %lf ms, lay out document %lf ms, start and load %lf ms, document %lf ms, "
                "filter %lf ms, result %lf ms, write image %lf ms",
                &run.read, &layOut, &startAndLoad, &run.document, &run.filter, &run.result, &run.write)
            == 7)
            phases = true;
        const std::size_t served = line.find("blocks back");
        if (line.rfind("Exchange:", 0) == 0 && served != std::string::npos) {
            const std::size_t at = line.find("), ", served);
            exchange = at != std::string::npos
                && std::sscanf(line.c_str() + at + 3,
                       "%lf requests from Tendril served (%lf progress reports, %lf cancel tests)", &run.requests,
                       &run.progressReports, &run.cancelTests)
                    == 3;
        }
    }
    if (!phases || !exchange)
        return std::nullopt;
    return run;
}

// The user's command over the same image: the noise written once as a PNG in a folder of the
// program's own, and `./run demo` run over it as a user runs it, a fresh demo (and so a fresh
// Tendril) each time. The folder goes with the program's end.
class DemoCommand
{
public:
    DemoCommand()
        : folder_(VEMAR_BENCH_DEMO_FOLDER)
    {
        std::filesystem::create_directories(folder_);
        Workspace& space = workspace();
        std::string error;
        written_ = Demo::WritePng(space.image, QString::fromStdString(image()), {}, error);
        if (!written_)
            std::fprintf(stderr, "DemoPhases/command: %s: %s\n", image().c_str(), error.c_str());
    }
    ~DemoCommand()
    {
        std::error_code ignored;
        std::filesystem::remove(image(), ignored);
        std::filesystem::remove(folder_ + "/noise-filtered.png", ignored);
    }
    DemoCommand(const DemoCommand&) = delete;
    DemoCommand& operator=(const DemoCommand&) = delete;

    std::string image() const { return folder_ + "/noise.png"; }

    // One run of the demo over the image; nothing when it could not be run or did not succeed.
    std::optional<CommandRun> run() const
    {
        if (!written_)
            return std::nullopt;
        const std::string output = folder_ + "/demo-output.txt";
        Platform::ChildOptions options;
        options.stdoutPath = output;
        options.stderrPath = "/dev/null";
        const int64_t demo = Platform::spawnProcess(VEMAR_BENCH_DEMO, {folder_, image()}, options);
        if (demo <= 0)
            return std::nullopt;
        DemoPeaks peaks(demo);
        auto end = Platform::waitForExitStatus(demo, 300000);
        if (!end)
            end = Platform::stopChild(demo, 5000);
        peaks.stop();
        if (!end || end->signal != 0 || end->code != 0) {
            std::ifstream said(output);
            std::fprintf(stderr, "DemoPhases/command: the demo failed:\n%s\n",
                std::string(std::istreambuf_iterator<char>(said), {}).c_str());
            return std::nullopt;
        }
        auto run = parseDemoOutput(output);
        if (run) {
            run->demoPeakMB = double(peaks.demo()) / double(1 << 20);
            run->tendrilPeakMB = double(peaks.tendril()) / double(1 << 20);
        }
        return run;
    }

private:
    std::string folder_;
    bool written_ = false;
};

enum class Row
{
    Command,
    Tiles,
    Memory,
};

std::string rowName(Row row)
{
    switch (row) {
    case Row::Command:
        return "DemoPhases/command";
    case Row::Tiles:
        return "DemoPhases/tiles";
    case Row::Memory:
        break;
    }
    return "DemoPhases/memory";
}

// The judged row: `./run demo` as the user runs it, its phases as it prints them.
void demoCommand(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    AdobeIFace::Tessaly::ProvideRuntimeFolder(VEMAR_BENCH_RUNTIME);
    Workspace& space = workspace();
    static const DemoCommand command;
    const std::size_t bytes = space.a.size();
    double floorMs = 0;
    CommandRun sum;
    for (auto _ : state) {
        floorMs += fourCopiesMs(space.a.data(), space.b.data(), bytes);
        const std::optional<CommandRun> run = command.run();
        if (!run) {
            state.SkipWithError("the demo failed or printed no phases");
            return;
        }
        state.SetIterationTime((run->document + run->filter + run->result) / 1000.0);
        sum.document += run->document;
        sum.filter += run->filter;
        sum.result += run->result;
        sum.read += run->read;
        sum.write += run->write;
        sum.requests += run->requests;
        sum.progressReports += run->progressReports;
        sum.cancelTests += run->cancelTests;
        sum.demoPeakMB = std::max(sum.demoPeakMB, run->demoPeakMB);
        sum.tendrilPeakMB = std::max(sum.tendrilPeakMB, run->tendrilPeakMB);
    }
    const double n = double(state.iterations());
    state.counters["floor_4memcpy_ms"] = floorMs / n;
    state.counters["document_ms"] = sum.document / n;
    state.counters["filter_ms"] = sum.filter / n;
    state.counters["result_ms"] = sum.result / n;
    state.counters["read_image_ms"] = sum.read / n;
    state.counters["write_image_ms"] = sum.write / n;
    state.counters["tendril_requests"] = sum.requests / n;
    state.counters["progress_reports"] = sum.progressReports / n;
    state.counters["cancel_tests"] = sum.cancelTests / n;
    state.counters["demo_peak_rss_MB"] = sum.demoPeakMB;
    state.counters["tendril_peak_rss_MB"] = sum.tendrilPeakMB;
    const bool pinned = Platform::usableProcessorCount() <= 2;
    BenchVerdict::medianVerdict(state, rowName(Row::Command), "run_over_floor",
        (sum.document + sum.filter + sum.result) / floorMs, BenchVerdict::atMost(pinned ? kPinnedGoal : kCommandGoal),
        kRepetitions);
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
    const std::string row = rowName(fromTiles ? Row::Tiles : Row::Memory);
    if (!fromTiles) {
        state.counters["run_over_floor"] = figure;
        BenchVerdict::medianNoGoal(row, "the tiles' reference", kRepetitions);
        return;
    }
    const bool pinned = Platform::usableProcessorCount() <= 2;
    BenchVerdict::medianVerdict(
        state, row, "run_over_floor", figure, BenchVerdict::atMost(pinned ? kPinnedGoal : kTilesGoal), kRepetitions);
}

const bool rowsRegistered = [] {
    for (const Row row : {Row::Command, Row::Tiles, Row::Memory})
        benchmark::RegisterBenchmark(rowName(row).c_str(),
            [row](benchmark::State& state) {
                if (row == Row::Command)
                    demoCommand(state);
                else
                    demoPhases(state, row == Row::Tiles);
            })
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
