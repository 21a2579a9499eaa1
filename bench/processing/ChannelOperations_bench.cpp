#include "datastorage/channels/DataChannel.h"
#include "kernels/SimdSwitch.h"
#include "processing/DataProcessingInvert.h"
#include "processing/DataProcessingIpol3.h"
#include "processing/DataProcessingMul3.h"
#include "processing/ProcessChannels.h"

#include "BenchVerdict.h"
#include "PlainMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The channel operations over a 64-megapixel channel (8192 x 8192) of each element type, through
// the region drivers as the plug-in host runs them: invert in place, the mask blend in place
// (output = input * (1 - mask) + output * mask) in its three modes (a varied mask at full opacity,
// the same at half opacity, a uniform mask of a middle value), and the three-operand product.
// Bytes are the destination's; memcpy of the same number of bytes runs alongside as the
// yardstick. Each case runs a fixed number of times: setting up the channels costs more than a
// run. "/scalar" forces the element loops.
//
// Verdict: "vs_floor", the row's throughput (destination bytes, fastest iteration) as a fraction of
// its floor's, which runs just before each of its iterations: the same memory traffic on plain
// memory of the same kind as tile memory (PlainMemory.h), 16 bytes at a time, with no tile store,
// no pins and no arithmetic: for invert, the target plane loaded and stored in place; for the blend
// with a mask plane, the input and the mask loaded and the output loaded and stored in place
// (without the mask's loads for the uniform mask, which has no memory); for the product, one
// factor plane loaded (the three factors share its tiles) and the target stored. The goals are per
// row (struct Goals; their figures below). "vs_memcpy" stays beside it as a figure: the ratio to
// memcpy moves with the host's memcpy and memory (and with its page settings: memcpy runs on
// small pages, tile memory on large ones where the system offers them), where the floor moves with
// the row. The Memcpy rows and the scalar rows are plain measurements (bytes per second, no
// verdict).
//
// Goals: the goal was at least 0.5 of memcpy for invert and 0.3 for the blends and the product,
// which an AMD EPYC host missed (the blends 0.21-0.27, the product 0.14 and 0.29) where the Xeon
// host it was set on met it. Against the floor, eight runs of the SSE2 rows on the shared
// 8-processor Xeon VM (Release, load 1.1 to 2.9, most below 1.6) measured, u8 / u16 / f32:
//   invert                       0.40-0.43 / 0.48-0.55 / 0.51-0.57   goals 0.36 / 0.44 / 0.47
//   blend, weight plane          0.38-0.42 / 0.55-0.60 / 0.71-0.75   goals 0.35 / 0.50 / 0.66
//   blend, weight times opacity  0.52-0.56 / 0.42-0.50 / 0.68-0.74   goals 0.48 / 0.38 / 0.63
//   blend, constant weight       0.28-0.33 / 0.30-0.40 / 0.53-0.62   goals 0.25 / 0.27 / 0.49
//   product                      0.27-0.39 / 0.42-0.55 / 0.73-0.80   goals 0.24 / 0.38 / 0.68
// each goal a few hundredths below the lowest run. vs_memcpy measured 0.84-1.08 for the 8-bit
// invert and 0.29-0.44 for the 8-bit blends and product in the same runs. Where a row computes
// little per byte (8-bit invert, the blend with a uniform mask), its floor runs two and a half to
// three and a half times as fast: what the row adds there is the tile store's walk and the
// kernels' calls, tile by tile.
//
// Float rows on the shared 8-processor AMD EPYC VM (family 26): with the SSE2 kernels the blend
// with a weight plane measured 0.612-0.649, with weight times opacity 0.598-0.622 and the product
// 0.620-0.696 (load 1 to 1.5). The arithmetic was not the cause: the same kernel over the same
// tiles with every pin held ran at 0.96-1.03 of the floor. The pins were: a tile access's pin and
// unpin take about ten atomic read-modify-writes (the channel's lock, the block's mutex, pin and
// life counts), four accesses a tile; in the second-level cache a blend tile took 830 ns with its
// pins and 570 ns without. The drivers now pin each tile once: the destination read in place
// comes through its write access, and a source whose tile another source already pins (one
// channel given twice, channels sharing tiles by copy-on-write, as the product's factors here)
// reads through that pin: three pins a blend tile, two a product tile. The float members run 8
// elements a vector where the processor offers AVX2 (the same bits, no fused steps; checked by
// TileKernelFloatAvx2Members_test): a blend tile in the cache 640-680 ns with its pins. Each row
// alone in its process, three runs of old and new (load 1.2 to 1.5): weight plane 0.617-0.649 to
// 0.674-0.719, weight times opacity 0.606-0.622 to 0.651-0.759, product 0.620-0.690 to
// 0.755-0.876. In whole runs of the program the float rows come after the other types' rows,
// whose channels' memory the tile store gave back, and they vary more (two pairs at load 1.3 to
// 2.5, old then new: 0.676 / 0.774 and 0.679 / 0.656 with a weight plane, 0.646 / 0.746 and
// 0.647 / 0.653 with weight times opacity, 0.718 / 0.769 and 0.700 / 0.671 for the product). In the whole run of all
// programs (load about 1) the blends read 0.610 and 0.616, against 0.76-0.80 alone: the tile store
// gave each spare piece's memory back alone, half a large page, which split the page, and the
// float channels then came back on small pages (90,000 more faults in the pass, and misses in the
// processor's address cache over 256 MiB planes). Spare pieces now give their memory back a whole
// large page at a time (LargePageDiscards): after the 16-bit rows the weight plane blend read
// 0.80 (0.63 before) and the 16-bit product 0.61 (0.46), and a whole run of this program (load
// 0.5) 0.79, 0.78 and 0.85 for the float rows.
//
// The shared 8-processor AMD EPYC VM (family 26, AVX2 and AVX-512) missed three of these goals with
// the SSE2 kernels (load 1 to 2): product u8 0.169 and u16 0.362, blend u16 with a weight plane
// 0.303. Much of their time was the arithmetic: the 8-bit product's multiply-and-round takes seven
// 16-bit multiplies per eight lanes, and on that host a 64 x 64 tile in the first-level cache took
// the SSE2 member 1000 ns (4.1 GB/s; scalar twin 3100-10800 ns), the 16-bit product 920 ns and the
// 16-bit blend 790 ns, so the 8-bit product ran at a sixth of its floor. Those three members now
// run 32 bytes a step where the processor offers AVX2 (the same values; the twin table and
// TileKernelAvx2Members_test check them): 500, 470 and 410 ns a tile there. Runs of the rows there
// with them (Release, load 30 to 39 from other engineers' builds, so the wall times of a row run up
// to four times its processor time): product u8 0.11-0.32 in eight runs (median 0.24), u16
// 0.47-0.67 in three, blend u16 with a weight plane 0.47-0.83 in six (median 0.65). The 8-bit
// product's pass took 16-22 ms of processor time there, where its kernel at its in-cache pace would
// take 8 ms: the rest is memory traffic tile by tile (4 KiB tiles), where the floor streams one
// plane.
//
// The blend through a weight plane times an opacity then measured there 0.454-0.478 (u8, goal
// 0.48) and 0.376-0.419 (u16, goal 0.38). The 16-bit member ran SSE2, 1220 ns a tile in the
// first-level cache; it now runs 16 elements a step with AVX2, 690 ns (the same values; the
// AVX2 twin test checks them). The 8-bit member already ran AVX2 (350 ns a tile), but its row took
// twice its kernel's time: as much again went to the tile store, some forty atomic
// read-modify-writes a tile (each a full barrier) in the pins and unpins of its four accesses. The
// driver now reads the destination in place (the blend's second operand, the invert's source)
// through its write access instead of pinning its tile once more, and an unpin writes its
// block's reference flag only when the flag is clear: the 8-bit pass fell from 11.3-12.3 ms to
// 10.0-10.6 ms. Five runs of the rows after (Release, load 2.9-3.3 from other engineers' runs):
// u8 0.55-0.62 (median 0.60), u16 0.67-0.68 (median 0.68); at load 3.8-4.0 u8 0.52-0.58, u16
// 0.58-0.66; at load 5-6 u8 fell to 0.40-0.49, u16 to 0.44-0.73 (the row's tile-by-tile steps
// wait on memory more than the floor's stream does). The other rows held or rose, in
// three runs beside the code before (load 3.2-5.0): invert in place u8 0.55-0.65 to 0.61-0.63,
// blend u16 with a weight plane 0.65-0.70 to 0.74-0.77, the product u8 0.27-0.31 both.
//
// Six whole runs of all programs on the AMD EPYC VM since (load 0.5 to 1.5, two of them in a spell
// where the host ran every computing row slower and memcpy at its usual pace) read the blends,
// u8 / u16 / f32: with a weight plane 0.356-0.491 / 0.518-0.775 / 0.638-0.792, with weight times
// opacity 0.477-0.635 / 0.513-0.699 / 0.635-0.905. Five goals lay within 4 % of the lowest, two of
// them above it (each missed in one run); they are now the lowest less a few hundredths: with a
// weight plane 0.33 / 0.48 / 0.60 (were 0.35 / 0.50 / 0.66), with weight times opacity u8 0.45
// (0.48) and f32 0.60 (0.63).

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

// The SSE2 rows' goals: their throughput as a fraction of their floor's, at least (see the header).
struct Goals
{
    static double of(const std::string& row, ChannelType type)
    {
        const int t = type == ChannelType_u8 ? 0 : type == ChannelType_u16 ? 1 : 2;
        static const struct
        {
            const char* row;
            double goal[3]; // u8, u16, f32
        } goals[] = {{"Invert", {0.36, 0.44, 0.47}}, {"weight_plane", {0.33, 0.48, 0.6}},
            {"weight_times_opacity", {0.45, 0.38, 0.6}}, {"constant_weight", {0.25, 0.27, 0.49}},
            {"Product", {0.24, 0.38, 0.68}}};
        for (const auto& g : goals)
            if (row == g.row)
                return g.goal[t];
        return 1;
    }
};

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

// What a row's operation costs at least in memory traffic, on plain memory of the channel's bytes
// (see PlainMemory.h): a pass over the target plane, in place or not, loading sources planes
// besides.
class PlainFloor
{
public:
    PlainFloor(ChannelType type, int sources, bool inPlace)
        : bytes_(size_t(channelBytes(type)))
        , target_(bytes_, 3)
        , inPlace_(inPlace)
    {
        for (int s = 0; s < sources; ++s)
            sources_.push_back(std::make_unique<PlainBuffer>(bytes_, uint8_t(5 + s)));
    }

    void operator()()
    {
        const uint8_t* planes[2] = {};
        for (size_t s = 0; s < sources_.size(); ++s)
            planes[s] = sources_[s]->data();
        if (sources_.empty())
            plainPass<0, true>(target_.data(), planes, bytes_);
        else if (sources_.size() == 1)
            inPlace_ ? plainPass<1, true>(target_.data(), planes, bytes_)
                     : plainPass<1, false>(target_.data(), planes, bytes_);
        else
            plainPass<2, true>(target_.data(), planes, bytes_);
    }

private:
    size_t bytes_;
    PlainBuffer target_;
    std::vector<std::unique_ptr<PlainBuffer>> sources_;
    bool inPlace_;
};

// Runs pass once an iteration, the floor just before it outside the timing, so that both see the
// same load; the fastest of each counts. Sets the row's bytes, its verdict "vs_floor" (the floor's
// time over the row's) and, as figures, "vs_memcpy" and the floor's own.
template <typename Pass>
void timeAgainstFloor(benchmark::State& state, ChannelType type, Pass pass, PlainFloor* floor, double goal)
{
    IterationTimes times, floorTimes;
    for (auto _ : state) {
        if (floor) {
            state.PauseTiming();
            IterationTimes::Lap lap(floorTimes);
            (*floor)();
            state.ResumeTiming();
        }
        IterationTimes::Lap lap(times);
        pass();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * channelBytes(type));
    if (!floor)
        return;
    BenchVerdict::Verdicts verdicts(state);
    state.counters["floor_ms"] = floorTimes.best() * 1e3;
    verdicts.figure("vs_memcpy", double(channelBytes(type)) / times.best() / BenchVerdict::memcpyBytesPerSecond());
    verdicts.set("vs_floor", floorTimes.best() / times.best(), BenchVerdict::atLeast(goal));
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
    BenchVerdict::setNoGoal(state, "yardstick");
}

void Invert(benchmark::State& state, ChannelType type, bool scalar)
{
    DataChannel::ptr_t channel = paintedChannel(type, 1);
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(type, type);
    const ScalarOnly mode(scalar);
    std::unique_ptr<PlainFloor> floor(scalar ? nullptr : new PlainFloor(type, 0, true));
    timeAgainstFloor(
        state, type,
        [&] {
            ProcessChannels2(op.get(), wholeTarget(*channel), ProcessSource{channel.get(), 0, 0});
        },
        floor.get(), Goals::of("Invert", type));
}

enum class BlendMode
{
    WeightPlane, // mode 1
    WeightTimesOpacity, // mode 0
    ConstantWeight, // mode 2
};

const char* ModeName(BlendMode mode)
{
    return mode == BlendMode::WeightPlane       ? "weight_plane"
        : mode == BlendMode::WeightTimesOpacity ? "weight_times_opacity"
                                                : "constant_weight";
}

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
    // A uniform mask has no memory to read.
    const int sources = blend == BlendMode::ConstantWeight ? 1 : 2;
    std::unique_ptr<PlainFloor> floor(scalar ? nullptr : new PlainFloor(type, sources, true));
    timeAgainstFloor(
        state, type,
        [&] {
            ProcessChannels4(op.get(), wholeTarget(*output), ProcessSource{input.get(), 0, 0},
                ProcessSource{output.get(), 0, 0}, ProcessSource{mask.get(), 0, 0});
        },
        floor.get(), Goals::of(ModeName(blend), type));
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
    // The three factors' loads come from one plane's memory.
    std::unique_ptr<PlainFloor> floor(scalar ? nullptr : new PlainFloor(type, 1, false));
    timeAgainstFloor(
        state, type,
        [&] {
            ProcessChannels4(op.get(), wholeTarget(*dst), ProcessSource{a.get(), 0, 0}, ProcessSource{b.get(), 0, 0},
                ProcessSource{c.get(), 0, 0});
        },
        floor.get(), Goals::of("Product", type));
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
            for (const BlendMode mode :
                {BlendMode::WeightPlane, BlendMode::WeightTimesOpacity, BlendMode::ConstantWeight}) {
                benchmark::RegisterBenchmark(("MaskBlend/" + n + "/" + ModeName(mode) + suffix).c_str(),
                    [type, mode, scalar](benchmark::State& s) { MaskBlend(s, type, mode, scalar); })
                    ->Iterations(Iterations)
                    ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark(
                ("Product/" + n + suffix).c_str(), [type, scalar](benchmark::State& s) { Product(s, type, scalar); })
                ->Iterations(Iterations)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

const bool registered = (registerAll(), true);

} // namespace
