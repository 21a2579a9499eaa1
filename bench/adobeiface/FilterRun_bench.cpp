// A whole filter run of the copy plug-in over a 64-megapixel 8-bit RGB document through the real
// exchange with Tendril (a process started for every run): wall time per phase, next to four
// memcpy passes over the same bytes in the same run, the floor a run cannot beat (the document
// into the mapping and out of it, the result back the same way). Goal: within three times that
// floor plus the process start-up.

#include "peer/PeerFilterRun.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Vemar;
using namespace Vemar::DataStorage;

namespace {

constexpr int32_t kWidth = 8192;
constexpr int32_t kHeight = 8192;

Testing::PeerDocument makeDocument()
{
    Testing::PeerDocument doc;
    auto& info = doc.info;
    info.elementType = ChannelType_u8;
    info.imageChannels = ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    info.documentChannels = info.imageChannels;
    info.documentSize = info.layerSize = QSize(kWidth, kHeight);
    info.targetArea = DataRect(0, 0, kWidth, kHeight);
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> plane(std::size_t(kWidth) * kHeight);
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint8_t((i * 2654435761u >> (8 * c)) & 0xFF);
        doc.channels.push_back(std::move(plane));
    }
    return doc;
}

void BM_CopyFilterRun64MP(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const Testing::PeerDocument doc = makeDocument();
    const std::size_t bytes = std::size_t(kWidth) * kHeight * 3;
    std::vector<uint8_t> a(bytes, 1);
    std::vector<uint8_t> b(bytes, 2);
    double floorMs = 0, startMs = 0, documentMs = 0, filterMs = 0, resultMs = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        for (int pass = 0; pass < 4; ++pass) {
            std::memcpy(pass % 2 ? a.data() : b.data(), pass % 2 ? b.data() : a.data(), bytes);
            benchmark::ClobberMemory();
        }
        floorMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        Testing::TessalyPeer peer(AdobeIFace::kNominalMappingSize);
        Testing::PeerRunTimes times;
        const auto result = Testing::RunFilterThroughTendril(
            peer, VEMAR_BENCH_TENDRIL, VEMAR_BENCH_PLUGINS, "CopyFilter", doc, &times);
        if (!result || result->result != 0 || result->blocks.size() != 4) {
            state.SkipWithError("the run failed");
            return;
        }
        peer.waitTendrilExit(20000);
        startMs += times.startAndLoad;
        documentMs += times.document;
        filterMs += times.filter;
        resultMs += times.result;
    }
    const double n = double(state.iterations());
    state.counters["floor_4memcpy_ms"] = floorMs / n;
    state.counters["start_load_ms"] = startMs / n;
    state.counters["document_ms"] = documentMs / n;
    state.counters["filter_ms"] = filterMs / n;
    state.counters["result_ms"] = resultMs / n;
    state.counters["run_over_floor"] = (documentMs + filterMs + resultMs) / floorMs;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

BENCHMARK(BM_CopyFilterRun64MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
