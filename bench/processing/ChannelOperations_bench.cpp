#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "kernels/SimdSwitch.h"
#include "processing/DataProcessingInvert.h"
#include "processing/DataProcessingIpol3.h"
#include "processing/DataProcessingMul3.h"
#include "processing/ProcessChannels.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <cstring>
#include <memory>
#include <vector>

// The channel operations over a 64-megapixel channel (8192 x 8192) of each element type, through
// the region drivers as the plug-in host runs them: invert in place, the mask blend in place
// (output = input * (1 - mask) + output * mask) in its three modes (a varied mask at full opacity,
// the same at half opacity, a uniform mask of a middle value), and the three-operand product.
// Bytes are the destination's; memcpy of the same number of bytes runs alongside as the
// yardstick. Each case runs a fixed number of times: setting up the channels costs more than a
// run. "/scalar" forces the element loops.
//
// Verdict: "vs_memcpy", the row's throughput (destination bytes, fastest iteration) as a fraction of
// memcpy's over the same bytes in the same run. Goals, SSE2 rows: invert at least 0.5, the mask
// blends and the product at least 0.3. The Memcpy rows and the scalar rows are plain measurements
// (bytes per second, no verdict).
//
// MaskBlendFloor, a plain figure, is what the blend in place costs at least: its three loads and
// its store through the same pins, with no arithmetic. For 8-bit channels at partial opacity
// (Release, pinned to one processor, load 5-7) the blend measured 0.33-0.42 of memcpy with SSE2
// steps only and 0.38-0.49 with its AVX2 step, against the floor's 0.47-0.57 in the same runs.

using namespace Vemar::DataStorage;
using BenchVerdict::IterationTimes;

namespace {

constexpr int32_t Side = 8192;
constexpr int Iterations = 8;

int64_t channelBytes(ChannelType type)
{
    return int64_t(Side) * Side * channelTypeElementSize(type);
}

// Non-uniform content in every tile, written band by band.
DataChannel::ptr_t paintedChannel(ChannelType type, uint32_t seed)
{
    DataChannel::ptr_t channel(new DataChannel(QSize(Side, Side), type));
    const int32_t e = channel->elementSize();
    constexpr int32_t Band = 64;
    std::vector<uint8_t> band(size_t(Side) * Band * size_t(e));
    // A cheap generator: setting up 256 MiB must not cost more than the runs it prepares.
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int32_t top = 0; top < Side; top += Band) {
        if (type == ChannelType_f32) {
            for (size_t i = 0; i < band.size() / 4; ++i) {
                const float v = float(next() >> 8) * (1.0f / 16777216.0f);
                std::memcpy(band.data() + 4 * i, &v, 4);
            }
        } else {
            for (size_t i = 0; i < band.size(); i += 4) {
                const uint32_t v = next();
                std::memcpy(band.data() + i, &v, 4);
            }
        }
        channel->writeRect(DataRect(0, top, Side, top + Band), band.data(), int64_t(Side) * e);
    }
    return channel;
}

ProcessTarget wholeTarget(DataChannel& channel)
{
    ProcessTarget target;
    target.channel = &channel;
    target.region = DataRegion(channel.bounds());
    return target;
}

class ScalarOnly
{
public:
    explicit ScalarOnly(bool on)
        : on_(on)
    {
        if (on_)
            setSse2Available(0);
    }
    ~ScalarOnly()
    {
        if (on_)
            redetectSse2();
    }

private:
    bool on_;
};

void reportVerdict(benchmark::State& state, ChannelType type, const IterationTimes& times, double goal)
{
    BenchVerdict::setVerdict(state, "vs_memcpy",
        double(channelBytes(type)) / times.best() / BenchVerdict::memcpyBytesPerSecond(), BenchVerdict::atLeast(goal));
}

void Memcpy(benchmark::State& state, ChannelType type)
{
    const size_t bytes = size_t(channelBytes(type));
    std::unique_ptr<uint8_t[]> from(new uint8_t[bytes]), to(new uint8_t[bytes]);
    std::memset(from.get(), 1, bytes);
    std::memset(to.get(), 2, bytes);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void Invert(benchmark::State& state, ChannelType type, bool scalar)
{
    DataChannel::ptr_t channel = paintedChannel(type, 1);
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(type, type);
    const ScalarOnly mode(scalar);
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        ProcessChannels2(op.get(), wholeTarget(*channel), ProcessSource{channel.get(), 0, 0});
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * channelBytes(type));
    if (!scalar)
        reportVerdict(state, type, times, 0.5);
}

enum class BlendMode
{
    WeightPlane, // mode 1
    WeightTimesOpacity, // mode 0
    ConstantWeight, // mode 2
};

void MaskBlend(benchmark::State& state, ChannelType type, BlendMode blend, bool scalar)
{
    DataChannel::ptr_t input = paintedChannel(type, 2);
    DataChannel::ptr_t output = paintedChannel(type, 3);
    DataChannel::ptr_t mask;
    if (blend == BlendMode::ConstantWeight) {
        mask = new DataChannel(QSize(Side, Side), type);
        const uint8_t half8 = 100;
        const uint16_t half16 = 30000;
        const float halfF = 0.4f;
        mask->fill(mask->bounds(),
            type == ChannelType_u8        ? static_cast<const void*>(&half8)
                : type == ChannelType_u16 ? static_cast<const void*>(&half16)
                                          : static_cast<const void*>(&halfF));
    } else {
        mask = paintedChannel(type, 4);
    }
    const BaseDataProcessing::ptr_t op = CreateIpol3Processing(type, type, type, type);
    if (blend == BlendMode::WeightTimesOpacity)
        op->setOpacity(0.5f);
    const ScalarOnly mode(scalar);
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        ProcessChannels4(op.get(), wholeTarget(*output), ProcessSource{input.get(), 0, 0},
            ProcessSource{output.get(), 0, 0}, ProcessSource{mask.get(), 0, 0});
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * channelBytes(type));
    if (!scalar)
        reportVerdict(state, type, times, 0.3);
}

// What the mask blend in place costs at least: its loads of the input, output and mask tiles and
// its store to the output tile, through the same pins in the same order, 16 bytes at a time with
// no arithmetic (the output becomes input | (output ^ mask)). A plain figure, the blend rows' floor.
void MaskBlendFloor(benchmark::State& state, ChannelType type)
{
    DataChannel::ptr_t input = paintedChannel(type, 2);
    DataChannel::ptr_t output = paintedChannel(type, 3);
    DataChannel::ptr_t mask = paintedChannel(type, 4);
    const int32_t tiles = Side / DataChannel::TileSide;
    const int32_t bytes = DataChannel::TileSide * DataChannel::TileSide * input->elementSize();
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        for (int32_t y = 0; y < tiles; ++y) {
            for (int32_t x = 0; x < tiles; ++x) {
                const uint32_t index = uint32_t(output->tileIndex(x, y));
                const TileReadAccess a(input.get(), index);
                const TileReadAccess w(mask.get(), index);
                TileWriteAccess d(output.get(), index, 0);
                const auto* pa = static_cast<const __m128i*>(a.data());
                const auto* pw = static_cast<const __m128i*>(w.data());
                auto* pd = static_cast<__m128i*>(d.data());
                for (int32_t i = 0; i < bytes / 16; ++i)
                    _mm_storeu_si128(pd + i,
                        _mm_or_si128(
                            _mm_loadu_si128(pa + i), _mm_xor_si128(_mm_loadu_si128(pd + i), _mm_loadu_si128(pw + i))));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * channelBytes(type));
    state.counters["vs_memcpy"]
        = benchmark::Counter(double(channelBytes(type)) / times.best() / BenchVerdict::memcpyBytesPerSecond());
}

void Product(benchmark::State& state, ChannelType type, bool scalar)
{
    DataChannel::ptr_t a = paintedChannel(type, 5);
    // B and C share A's tiles: three non-uniform factors for the memory of one.
    DataChannel::ptr_t b(new DataChannel(*a));
    DataChannel::ptr_t c(new DataChannel(*a));
    DataChannel::ptr_t dst = paintedChannel(type, 6);
    const BaseDataProcessing::ptr_t op = CreateMul3Processing(type, type, type, type);
    const ScalarOnly mode(scalar);
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        ProcessChannels4(op.get(), wholeTarget(*dst), ProcessSource{a.get(), 0, 0}, ProcessSource{b.get(), 0, 0},
            ProcessSource{c.get(), 0, 0});
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * channelBytes(type));
    if (!scalar)
        reportVerdict(state, type, times, 0.3);
}

void registerAll()
{
    const struct
    {
        const char* name;
        ChannelType type;
    } types[] = {{"u8", ChannelType_u8}, {"u16", ChannelType_u16}, {"f32", ChannelType_f32}};
    for (const auto& t : types) {
        const std::string n = t.name;
        const ChannelType type = t.type;
        benchmark::RegisterBenchmark(("Memcpy/" + n).c_str(), [type](benchmark::State& s) { Memcpy(s, type); })
            ->Iterations(Iterations)
            ->Unit(benchmark::kMillisecond);
        for (bool scalar : {false, true}) {
            const std::string suffix = scalar ? "/scalar" : "";
            benchmark::RegisterBenchmark(
                ("Invert/" + n + suffix).c_str(), [type, scalar](benchmark::State& s) { Invert(s, type, scalar); })
                ->Iterations(Iterations)
                ->Unit(benchmark::kMillisecond);
            const struct
            {
                const char* name;
                BlendMode mode;
            } modes[]
                = {{"weight_plane", BlendMode::WeightPlane}, {"weight_times_opacity", BlendMode::WeightTimesOpacity},
                    {"constant_weight", BlendMode::ConstantWeight}};
            for (const auto& m : modes) {
                const BlendMode mode = m.mode;
                benchmark::RegisterBenchmark(("MaskBlend/" + n + "/" + m.name + suffix).c_str(),
                    [type, mode, scalar](benchmark::State& s) { MaskBlend(s, type, mode, scalar); })
                    ->Iterations(Iterations)
                    ->Unit(benchmark::kMillisecond);
            }
            if (!scalar)
                benchmark::RegisterBenchmark(
                    ("MaskBlendFloor/" + n).c_str(), [type](benchmark::State& s) { MaskBlendFloor(s, type); })
                    ->Iterations(Iterations)
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("Product/" + n + suffix).c_str(), [type, scalar](benchmark::State& s) { Product(s, type, scalar); })
                ->Iterations(Iterations)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

const bool registered = (registerAll(), true);

} // namespace
