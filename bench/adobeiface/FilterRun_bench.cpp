// A whole filter run of the copy plug-in over a 64-megapixel 8-bit RGB document through the real
// exchange with Tendril (a process started for every run): wall time per phase, next to four
// memcpy passes over the same bytes in the same run, the floor a run cannot beat (the document
// into the mapping and out of it, the result back the same way).
//
// Goal: the median run_over_floor (document, filter and result phases over the floor; the process
// start-up is left out) at most 3 on an 8-processor virtual machine that offers transparent huge
// pages on request ("madvise"), with other work running beside it.
//
// Every phase also reports the page faults Tendril and the peer (this process) took in it, minor
// and major: on a virtual machine a first touch of new memory is dear, and the document's tile
// memory is all new in every Tendril. The machine's page settings are in the context.

#include "adobeiface/tessaly/PeerFilterRun.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Vemar;
using namespace Vemar::DataStorage;

namespace {

constexpr int32_t kWidth = 8192;
constexpr int32_t kHeight = 8192;
constexpr std::size_t kBytes = std::size_t(kWidth) * kHeight * 3;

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

// The transparent huge page settings (the chosen word stands in brackets).
std::string settingOf(const char* name)
{
    std::ifstream in(std::string("/sys/kernel/mm/transparent_hugepage/") + name);
    std::string line;
    std::getline(in, line);
    return line.empty() ? "unknown" : line;
}

const bool contextNoted = [] {
    benchmark::AddCustomContext("thp_enabled", settingOf("enabled"));
    benchmark::AddCustomContext("thp_defrag", settingOf("defrag"));
    benchmark::AddCustomContext("thp_shmem_enabled", settingOf("shmem_enabled"));
    benchmark::AddCustomContext("thp_size", settingOf("hpage_pmd_size"));
    return true;
}();

// Sums of the phases over the iterations of one repetition.
struct PhaseSums
{
    const char* name;
    double Testing::PeerRunTimes::*ms;
    Testing::PeerPhaseFaults Testing::PeerRunTimes::*faults;
    double msSum = 0;
    double tendrilMinor = 0, tendrilMajor = 0, peerMinor = 0, peerMajor = 0;

    void add(const Testing::PeerRunTimes& times)
    {
        msSum += times.*ms;
        const Testing::PeerPhaseFaults& f = times.*faults;
        tendrilMinor += double(f.tendril.minor);
        tendrilMajor += double(f.tendril.major);
        peerMinor += double(f.peer.minor);
        peerMajor += double(f.peer.major);
    }
    void report(benchmark::State& state, double n) const
    {
        const std::string prefix(name);
        state.counters[prefix + "_ms"] = msSum / n;
        state.counters[prefix + "_tendril_minflt"] = tendrilMinor / n;
        state.counters[prefix + "_tendril_majflt"] = tendrilMajor / n;
        state.counters[prefix + "_peer_minflt"] = peerMinor / n;
        state.counters[prefix + "_peer_majflt"] = peerMajor / n;
    }
};

void BM_CopyFilterRun64MP(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Made once for all repetitions; the floor's buffers are touched before any is timed.
    static const Testing::PeerDocument doc = makeDocument();
    static std::vector<uint8_t> a(kBytes, 1);
    static std::vector<uint8_t> b(kBytes, 2);
    // The document stays laid out in its blocks from run to run, as an editor holds it: the copy
    // filter's result comes back over the channel blocks with the same bytes.
    static std::vector<std::vector<uint8_t>> blocks = doc.blocks();
    double floorMs = 0;
    using Times = Testing::PeerRunTimes;
    PhaseSums phases[] = {{"start_load", &Times::startAndLoad, &Times::startAndLoadFaults},
        {"document", &Times::document, &Times::documentFaults}, {"filter", &Times::filter, &Times::filterFaults},
        {"result", &Times::result, &Times::resultFaults}};
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        for (int pass = 0; pass < 4; ++pass) {
            std::memcpy(pass % 2 ? a.data() : b.data(), pass % 2 ? b.data() : a.data(), kBytes);
            benchmark::ClobberMemory();
        }
        floorMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        Testing::TessalyPeer peer(AdobeIFace::kNominalMappingSize);
        Times times;
        auto result = Testing::RunBlocksThroughTendril(
            peer, VEMAR_BENCH_TENDRIL, VEMAR_BENCH_PLUGINS, "CopyFilter", blocks, &times);
        if (!result || result->result != 0 || result->blocks.size() != 4) {
            state.SkipWithError("the run failed");
            return;
        }
        peer.waitTendrilExit(20000);
        blocks.assign(1, {});
        doc.info.serialize(blocks[0]);
        for (std::size_t c = 0; c < doc.channels.size(); ++c) {
            if (result->blocks[c] != doc.channels[c]) {
                state.SkipWithError("the copy differs from the document");
                return;
            }
            blocks.push_back(std::move(result->blocks[c]));
        }
        for (PhaseSums& phase : phases)
            phase.add(times);
    }
    const double n = double(state.iterations());
    state.counters["floor_4memcpy_ms"] = floorMs / n;
    for (const PhaseSums& phase : phases)
        phase.report(state, n);
    state.counters["run_over_floor"] = (phases[1].msSum + phases[2].msSum + phases[3].msSum) / floorMs;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

BENCHMARK(BM_CopyFilterRun64MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

} // namespace
