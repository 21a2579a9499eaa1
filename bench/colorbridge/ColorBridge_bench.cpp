// Colour processing of a 12-megapixel buffer through CreateProcessing + Process, in megapixels per
// second, beside the bare transform evaluation of the same pixels (the engine words prepared in
// advance, one evaluation call per pixel, nothing stored): what the processor adds over the
// transform is the per-sample conversion and the layout work.

#include "colorbridge/CreateProcessing.h"
#include "colorbridge/ProfileManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::CMM::cProcessing;
using Vemar::CMM::cProfile;
using Vemar::CMM::cXForm;

namespace {

constexpr int Pixels = 4000 * 3000;

PixelFormat FormatOf(std::vector<ChannelId> ids, ChannelType type)
{
    ids.push_back(ChannelId_End);
    return PixelFormat(ids.data(), type);
}

struct Case
{
    PixelFormat in;
    cProfile::ptr_t inProfile;
    PixelFormat out;
    cProfile::ptr_t outProfile;
};

Case MakeCase(int which)
{
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    const PixelFormat rgb8 = FormatOf({ChannelId_Red, ChannelId_Green, ChannelId_Blue}, ChannelType_u8);
    switch (which) {
    case 0:
        return {rgb8, nullptr,
            FormatOf({ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black}, ChannelType_u8), nullptr};
    case 1:
        return {rgb8, nullptr, FormatOf({ChannelId_L, ChannelId_A, ChannelId_B}, ChannelType_u8), nullptr};
    default: {
        const PixelFormat rgb16 = FormatOf({ChannelId_Red, ChannelId_Green, ChannelId_Blue}, ChannelType_u16);
        return {rgb16, profiles->ConstantProfile("*sRGB"), rgb16,
            profiles->ConstantProfile(VEMAR_SOURCE_DIR "/tests/data/icc/argyll-ProPhoto.icm")};
    }
    }
}

const char* const Names[] = {"RGB8 to CMYK8", "RGB8 to Lab8", "RGB16 sRGB to RGB16 ProPhoto"};

std::vector<uint8_t> RandomBytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    std::mt19937 rng(15);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

void Processor(benchmark::State& state)
{
    const Case c = MakeCase(int(state.range(0)));
    state.SetLabel(Names[state.range(0)]);
    const std::vector<uint8_t> in = RandomBytes(size_t(c.in.pixelSize()) * Pixels);
    std::vector<uint8_t> out(size_t(c.out.pixelSize()) * Pixels);
    for (auto _ : state) {
        const cProcessing::ptr_t p = CreateProcessing(c.in, c.inProfile, c.out, c.outProfile, -1, -1, -1);
        if (!p) {
            state.SkipWithError("no processor");
            break;
        }
        p->Process(in.data(), out.data(), Pixels);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(Pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BareTransform(benchmark::State& state)
{
    const Case c = MakeCase(int(state.range(0)));
    state.SetLabel(Names[state.range(0)]);
    const cProcessing::ptr_t p = CreateProcessing(c.in, c.inProfile, c.out, c.outProfile, -1, -1, -1);
    if (!p) {
        state.SkipWithError("no processor");
        return;
    }
    const cXForm& x = *p->Transform();
    // The engine words of every pixel, prepared outside the timing.
    const std::vector<uint8_t> bytes = RandomBytes(size_t(c.in.pixelSize()) * Pixels);
    std::vector<uint16_t> words(size_t(3) * Pixels);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = c.in.commonType() == ChannelType_u8 ? uint16_t(bytes[i] * 257u)
                                                       : uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    const cXForm::EvalFn eval = x.Evaluator();
    uint16_t sink[16] = {};
    for (auto _ : state) {
        for (int i = 0; i < Pixels; ++i)
            eval(x, &words[size_t(3) * i], sink);
        benchmark::DoNotOptimize(sink);
    }
    state.counters["MP/s"] = benchmark::Counter(double(Pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Each case's processor beside its bare transform.
BENCHMARK(Processor)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BareTransform)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Processor)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BareTransform)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Processor)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BareTransform)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
