// The three over-compositing families (over, over_k, over_wk) grouped by target format: each
// benchmark runs every member of its group in turn, SSE2 against the scalar twin, on in-cache
// 64 x 64 tiles, so one line per group gives the speed-up the group's division allows. Colours
// and alphas are random in range, on two layouts of the transparent parts (both alphas zero):
//   "layer": one row in eight, as a layer with a transparent area (whole steps take the shortcut);
//   "edges": one element in eight, so that every step composites and also merges first colours,
//            the worst case for the SSE2 loop, while the scalar twin skips those elements' work.
//
// Verdict: "vs_scalar" on the SSE2 lines, the scalar twin's time over the SSE2 group's on the same
// tiles, timed side by side. Goals: at least 2 on "layer", at least 1 on "edges" (the worst case
// must still not lose to the twin).
//
// A pass over a group takes a fraction of a millisecond to a few, so a row's timed loop runs for
// GroupRowSeconds rather than the library's half second (--benchmark_min_time does not change it),
// and its verdict is timed once, in the call that is reported (see ReportedCall).
//
// Filter with --benchmark_filter, e.g. 'over_k/u16' or '/scalar'.

#include "kernels/TileKernelIndex.h"

#include "kernels/ReportedCall.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

constexpr int TileElements = 64 * 64;

// Dozens of passes over a group even where a pass takes milliseconds.
constexpr double GroupRowSeconds = 0.1;

enum class Layout
{
    Layer,
    Edges
};

// A 64-byte aligned tile of the element type; alpha tiles are zero where the layout says.
class BenchTile
{
public:
    BenchTile(int32_t channelType, bool alpha, Layout layout, uint32_t seed)
        : m_bytes(TileElements * 4 + 64)
    {
        const auto address = reinterpret_cast<uintptr_t>(m_bytes.data());
        m_base = m_bytes.data() + (64 - address % 64) % 64;
        std::mt19937 rng(seed);
        for (int i = 0; i < TileElements; ++i) {
            const bool transparent = alpha && (layout == Layout::Layer ? i / 64 % 8 == 3 : i % 8 == 3);
            if (channelType == -1) {
                m_base[i] = transparent ? 0 : static_cast<unsigned char>(rng());
            } else if (channelType == -2) {
                const uint16_t v = transparent ? 0 : static_cast<uint16_t>(rng());
                std::memcpy(m_base + 2 * i, &v, 2);
            } else {
                const float v = transparent ? 0.0f : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
                std::memcpy(m_base + 4 * i, &v, 4);
            }
        }
    }

    unsigned char* data() { return m_base; }

private:
    std::vector<unsigned char> m_bytes;
    unsigned char* m_base = nullptr;
};

struct Group
{
    const TileKernelFamilyInfo* family;
    int32_t targetDigit; // the 81 members from 81 * targetDigit
    Layout layout;
};

void runGroup(benchmark::State& state, Group group, bool sse2)
{
    // One set of tiles per operand format and role (colour, alpha); the target in every format.
    std::vector<BenchTile> tiles;
    for (int32_t type : {-1, -2, -3})
        for (bool alpha : {false, true})
            tiles.emplace_back(type, alpha, group.layout, static_cast<uint32_t>(7 - type * 3 + (alpha ? 1 : 0)));
    auto tile = [&](int32_t type, bool alpha) { return tiles[size_t(-1 - type) * 2 + (alpha ? 1 : 0)].data(); };
    std::vector<BenchTile> targets;
    for (int32_t type : {-1, -2, -3})
        targets.emplace_back(type, false, group.layout, 99);

    const KernelSize size{TileElements, 1};
    const float k = 0.6784f;
    uint32_t kBits;
    std::memcpy(&kBits, &k, sizeof kBits);
    const TileKernelMemberInfo* first = group.family->members + 81 * group.targetDigit;
    auto pass = [&](bool simd) {
        for (int32_t i = 0; i < 81; ++i) {
            const TileKernelMemberInfo& m = first[i];
            const void* operands[4] = {tile(m.formats[1], false), tile(m.formats[2], true), tile(m.formats[3], false),
                tile(m.formats[4], true)};
            (simd ? m.sse2 : m.scalar)(&size, kBits, targets[size_t(-1 - m.formats[0])].data(), operands);
        }
    };
    const ReportedCall call(GroupRowSeconds);
    for (auto _ : state) {
        pass(sse2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 81 * TileElements);
    if (sse2 && call.mayBeReported())
        BenchVerdict::setVerdict(state, "vs_scalar", BenchVerdict::bestRatio([&] { pass(false); }, [&] { pass(true); }),
            BenchVerdict::atLeast(group.layout == Layout::Layer ? 2 : 1));
}

const bool registered = [] {
    static const std::vector<TileKernelFamilyInfo> families = tileKernelFamilies();
    const char* targets[] = {"u8", "u16", "f32"};
    for (const TileKernelFamilyInfo& f : families) {
        const std::string name = f.family;
        if (name != "over" && name != "over_k" && name != "over_wk")
            continue;
        for (Layout layout : {Layout::Layer, Layout::Edges}) {
            for (int32_t digit = 0; digit < 3; ++digit) {
                const std::string group = name + "/" + targets[digit] + (layout == Layout::Layer ? "/layer" : "/edges");
                benchmark::RegisterBenchmark((group + "/sse2").c_str(), runGroup, Group{&f, digit, layout}, true)
                    ->MinTime(GroupRowSeconds);
                benchmark::RegisterBenchmark((group + "/scalar").c_str(), runGroup, Group{&f, digit, layout}, false)
                    ->MinTime(GroupRowSeconds);
            }
        }
    }
    return true;
}();

} // namespace
