// Colour processing of a 12-megapixel buffer through CreateProcessing + Process, in megapixels per
// second ("Mpx/s"), measured in the same run against the colour engine's fastest exact path for the
// same transform ("engine_Mpx/s"): the engine's own processing of the transform's two words, which
// runs plain 8-bit colour pixels through its 8-bit run path and everything else one pixel at a time.
// "vs_engine" is the bridge's throughput over the engine's.
// Goal: vs_engine at least 0.8 on every 8-bit pair; the 16-bit pair is a plain measurement, its two
// speeds and their ratio without a goal.
// RGB8 to Lab8 read 0.787 and 0.799 in two whole runs of ./run bench on the 8-processor AMD EPYC VM
// of family 25 (Zen 3) at load about 1, 0.79-0.87 alone: the bridge had the engine's 16-bit words
// stored and packed them by its 8-bit Lab rule in a second pass, four pixels a step, where the
// engine's own 8-bit path packs eight a step as it goes. The engine now packs by that rule in the
// same pass (AVX2): 0.92-0.96 in turns with 0.85-0.95 for the code before, the bytes unchanged;
// 0.992 and 0.986 in the two whole runs after it.
//
// The profile manager logs at its start that it found no monitor profile ("Constant profile *SCREEN0
// not found"): there is no monitor here, and the line says nothing about the benchmark, so this
// program drops that one message; every other goes where Qt sends it.

#include "colorbridge/CreateProcessing.h"
#include "colorbridge/ProfileManager.h"

#include "cmm/Processing.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::CMM::cInternalProcessing;
using Vemar::CMM::cProcessing;
using Vemar::CMM::cProfile;

namespace {

constexpr int Pixels = 4000 * 3000;

QtMessageHandler previousHandler = nullptr;

void dropNoMonitorProfile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.trimmed() == QLatin1String("Constant profile *SCREEN0 not found"))
        return;
    previousHandler(type, context, message);
}

const bool handlerInstalled = (previousHandler = qInstallMessageHandler(&dropNoMonitorProfile), true);

PixelFormat FormatOf(std::vector<ChannelId> ids, ChannelType type)
{
    ids.push_back(ChannelId_End);
    return PixelFormat(ids.data(), type);
}

struct Case
{
    const char* name;
    PixelFormat in;
    cProfile::ptr_t inProfile;
    PixelFormat out;
    cProfile::ptr_t outProfile;
};

Case MakeCase(int which)
{
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    const std::vector<ChannelId> rgb = {ChannelId_Red, ChannelId_Green, ChannelId_Blue};
    const std::vector<ChannelId> rgba = {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha};
    const std::vector<ChannelId> cmyk = {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black};
    const std::vector<ChannelId> cmyka
        = {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black, ChannelId_Alpha};
    const PixelFormat rgb8 = FormatOf(rgb, ChannelType_u8);
    switch (which) {
    case 0:
        return {"RGB8 to CMYK8", rgb8, nullptr, FormatOf(cmyk, ChannelType_u8), nullptr};
    case 1:
        return {"CMYK8 to RGB8", FormatOf(cmyk, ChannelType_u8), nullptr, rgb8, nullptr};
    case 2:
        return {"RGBA8 to CMYKA8", FormatOf(rgba, ChannelType_u8), nullptr, FormatOf(cmyka, ChannelType_u8), nullptr};
    case 3:
        return {"BGRA8 to CMYK8", FormatOf({ChannelId_Blue, ChannelId_Green, ChannelId_Red, ChannelId_Alpha},
                                      ChannelType_u8),
            nullptr, FormatOf(cmyk, ChannelType_u8), nullptr};
    case 4:
        return {"RGB8 to Gray8", rgb8, nullptr, FormatOf({ChannelId_Gray}, ChannelType_u8), nullptr};
    case 5:
        return {"RGB8 to Lab8", rgb8, nullptr, FormatOf({ChannelId_L, ChannelId_A, ChannelId_B}, ChannelType_u8),
            nullptr};
    default:
        return {"RGB16 sRGB to RGB16 ProPhoto", FormatOf(rgb, ChannelType_u16), profiles->ConstantProfile("*sRGB"),
            FormatOf(rgb, ChannelType_u16),
            profiles->ConstantProfile(VEMAR_SOURCE_DIR "/tests/data/icc/argyll-ProPhoto.icm")};
    }
}

std::vector<uint8_t> RandomBytes(size_t n)
{
    std::mt19937 rng(15);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

double Seconds(const std::chrono::steady_clock::time_point& a, const std::chrono::steady_clock::time_point& b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The bridge's processor and the engine's processing of the same transform take turns on the same
// pixels; the iteration time is the bridge's.
void BridgeVsEngine(benchmark::State& state)
{
    const Case c = MakeCase(int(state.range(0)));
    BenchVerdict::Verdicts verdicts(state, c.name);
    const cProcessing::ptr_t bridge = CreateProcessing(c.in, c.inProfile, c.out, c.outProfile, -1, -1, -1);
    if (!bridge) {
        state.SkipWithError("no processor");
        return;
    }
    cInternalProcessing engine(bridge->Transform());
    if (!engine.IsUsable()) {
        state.SkipWithError("the engine cannot process these words");
        return;
    }
    const std::vector<uint8_t> in = RandomBytes(size_t(c.in.pixelSize()) * Pixels);
    std::vector<uint8_t> out(size_t(c.out.pixelSize()) * Pixels);
    double bridgeSeconds = 0, engineSeconds = 0;
    bool bridgeFirst = true;
    for (auto _ : state) {
        double spent[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const bool isBridge = (turn == 0) == bridgeFirst;
            const auto t0 = std::chrono::steady_clock::now();
            (isBridge ? static_cast<cProcessing&>(*bridge) : engine).Process(in.data(), out.data(), Pixels);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
            spent[isBridge ? 0 : 1] = Seconds(t0, std::chrono::steady_clock::now());
        }
        bridgeFirst = !bridgeFirst;
        bridgeSeconds += spent[0];
        engineSeconds += spent[1];
        state.SetIterationTime(spent[0]);
    }
    const double mpx = double(Pixels) * double(state.iterations()) / 1e6;
    state.counters["Mpx/s"] = mpx / bridgeSeconds;
    state.counters["engine_Mpx/s"] = mpx / engineSeconds;
    if (c.in.commonType() == ChannelType_u8 && c.out.commonType() == ChannelType_u8) {
        verdicts.set("vs_engine", engineSeconds / bridgeSeconds, BenchVerdict::atLeast(0.8));
    } else {
        verdicts.figure("vs_engine", engineSeconds / bridgeSeconds);
        verdicts.noGoal("plain measurement");
    }
}

} // namespace

BENCHMARK(BridgeVsEngine)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
