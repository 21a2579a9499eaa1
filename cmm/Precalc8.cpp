#include "cmm/Precalc8.h"

#include "cmm/LUT.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vemar::CMM {

namespace {

constexpr uint32_t WeightOne = 128;
constexpr uint64_t LaneMask9 = 0x01FF01FF01FF01FFull;
constexpr uint64_t LaneMask8 = 0x00FF00FF00FF00FFull;

// The tetrahedron of a cell: node offsets of the second, third and far corners and the four
// weights, from the three fractions and strides.
struct Tetra
{
    uint32_t o1, o2, o3;
    uint64_t w0, w1, w2, w3;
};

inline uint32_t Max(uint32_t a, uint32_t b)
{
    return a < b ? b : a;
}

inline uint32_t Min(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// kx, ky, kz: each axis's weight above its node stride (Axis::key). Sorting the keys sorts the
// weights and carries the strides along, without branches: the order of the fractions is as good
// as random from pixel to pixel. Equal weights are ordered by stride, which changes nothing: the
// corner a tie leaves open gets no weight.
inline Tetra Select(uint32_t kx, uint32_t ky, uint32_t kz, uint32_t all)
{
    const uint32_t kmax = Max(kx, Max(ky, kz));
    const uint32_t kmin = Min(kx, Min(ky, kz));
    const uint32_t kmid = kx + ky + kz - kmax - kmin;
    const uint64_t fmax = kmax >> 24, fmid = kmid >> 24, fmin = kmin >> 24;
    const uint32_t smax = kmax & 0xFFFFFF, smid = kmid & 0xFFFFFF;
    return Tetra{smax, smax + smid, all, WeightOne - fmax, fmax - fmid, fmid - fmin, fmin};
}

// The weighted cell: each lane holds 128 x (0..510), plus 128 from the nodes' extra one.
inline uint64_t Cell(const uint64_t* c, const Tetra& t)
{
    return t.w0 * c[0] + t.w1 * c[t.o1] + t.w2 * c[t.o2] + t.w3 * c[t.o3];
}

} // namespace

namespace {

inline uint32_t PackScalar(uint64_t acc)
{
    uint64_t x = (acc >> 8) & LaneMask8;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return uint32_t(x | (x >> 16));
}

inline uint32_t PackSSE2(uint64_t acc)
{
#if defined(__SSE2__)
    __m128i v = _mm_cvtsi64_si128(int64_t(acc));
    v = _mm_packus_epi16(_mm_srli_epi16(v, 8), v);
    return uint32_t(_mm_cvtsi128_si32(v));
#else
    return PackScalar(acc);
#endif
}

} // namespace

uint32_t PackLanesScalar(uint64_t acc)
{
    return PackScalar(acc);
}

uint32_t PackLanesSSE2(uint64_t acc)
{
    return PackSSE2(acc);
}

bool CMMUsesSSE2()
{
    static const bool value = [] {
#if defined(__SSE2__)
        const char* scalarOnly = std::getenv("VEMAR_SCALAR_ONLY");
        return Platform::queryCpuFeatures().sse2 && !(scalarOnly && std::strcmp(scalarOnly, "1") == 0);
#else
        return false;
#endif
    }();
    return value;
}

std::shared_ptr<const cPrecalc8> cPrecalc8::Build(const cLUT& lut)
{
    const int inputs = lut.Inputs(), outputs = lut.Outputs(), points = lut.GridPoints();
    const uint32_t stages = lut.Flags();
    if ((stages != cLUT::StageGrid && stages != (cLUT::StageGrid | cLUT::StageInputCurves)) || !lut.Interpolation()
        || (inputs != 3 && inputs != 4) || outputs < 1 || outputs > 4 || points < 2)
        return nullptr;
    // Node strides share a 32-bit key with the weight (bits 24-31).
    uint64_t slowest = 1;
    for (int i = 1; i < inputs; ++i)
        slowest *= uint64_t(points);
    if (slowest >= (uint64_t(1) << 24))
        return nullptr;
    const cToneCurve* curves = (stages & cLUT::StageInputCurves) ? lut.Curves(1) : nullptr;
    auto p = std::make_shared<cPrecalc8>();
    p->inputs_ = inputs;
    p->outputs_ = outputs;
    const std::vector<uint16_t>& grid = lut.Grid();
    const size_t nodes = grid.size() / size_t(outputs);
    p->nodes_.assign(nodes, 0);
    for (size_t n = 0; n < nodes; ++n) {
        uint64_t packed = 0;
        for (int o = 0; o < outputs; ++o) {
            // One more than the value: as the weights sum to 128, every weighted cell then carries
            // the 128 that rounds it.
            const uint64_t v = (uint64_t(grid[n * size_t(outputs) + size_t(o)]) * 510u + 32767u) / 65535u + 1u;
            packed |= v << (16 * o);
        }
        p->nodes_[n] = packed;
    }
    // Input 0 is the slowest coordinate.
    int32_t stride = 1;
    for (int i = inputs - 1; i >= 0; --i) {
        p->strides_[i] = stride;
        stride *= points;
    }
    const int d = points - 1;
    for (int i = 0; i < inputs; ++i) {
        for (int v = 0; v < 256; ++v) {
            // Position u x d / 65535 in 1/128 steps, rounded, with u the 16-bit input after the
            // grid's input curve; the top stays in the last cell with full weight, so the node
            // above is always inside the grid.
            const uint32_t u = curves ? curves[i].Eval(uint16_t(v * 257)) : uint32_t(v * 257);
            const int pos = int((uint64_t(u) * uint64_t(d) * WeightOne + 32767u) / 65535u);
            int k = pos / WeightOne, w = pos % WeightOne;
            if (k >= d) {
                k = d - 1;
                w = WeightOne;
            }
            p->axes_[i][v] = Axis{k * p->strides_[i], (uint32_t(w) << 24) | uint32_t(p->strides_[i])};
        }
    }
    static const RowFn rows[2][2][4] = {
        {
            {&cPrecalc8::Row<3, 1, false>, &cPrecalc8::Row<3, 2, false>, &cPrecalc8::Row<3, 3, false>,
                &cPrecalc8::Row<3, 4, false>},
            {&cPrecalc8::Row<4, 1, false>, &cPrecalc8::Row<4, 2, false>, &cPrecalc8::Row<4, 3, false>,
                &cPrecalc8::Row<4, 4, false>},
        },
        {
            {&cPrecalc8::Row<3, 1, true>, &cPrecalc8::Row<3, 2, true>, &cPrecalc8::Row<3, 3, true>,
                &cPrecalc8::Row<3, 4, true>},
            {&cPrecalc8::Row<4, 1, true>, &cPrecalc8::Row<4, 2, true>, &cPrecalc8::Row<4, 3, true>,
                &cPrecalc8::Row<4, 4, true>},
        },
    };
    p->rows_[0] = rows[0][inputs - 3][outputs - 1];
    p->rows_[1] = rows[1][inputs - 3][outputs - 1];
    return p;
}

template <int NI, int NO, bool SSE2> void cPrecalc8::Row(const uint8_t* in, uint8_t* out, int count) const
{
    const uint64_t* nodes = nodes_.data();
    constexpr int a = NI == 4 ? 1 : 0; // four inputs: the first one blends two slices
    const uint32_t all = strides_[a] + strides_[a + 1] + strides_[a + 2], sk = strides_[0];
    // One base register for all tables: they lie 256 entries apart.
    const Axis* axes = &axes_[0][0];
    for (int p = 0; p < count; ++p, in += NI, out += NO) {
        const Axis& x = axes[256 * a + in[a]];
        const Axis& y = axes[256 * (a + 1) + in[a + 1]];
        const Axis& z = axes[256 * (a + 2) + in[a + 2]];
        const Tetra t = Select(x.key, y.key, z.key, all);
        const uint32_t base = x.offset + y.offset + z.offset;
        uint64_t acc;
        if (NI == 4) {
            const Axis& k = axes[in[0]];
            const uint64_t* c = nodes + base + k.offset;
            // Each slice back to one more than 0..510 a lane (so the blend carries its rounding
            // as a cell does), then blended along the first input.
            const uint64_t lo = ((Cell(c, t) + 0x0040004000400040ull) >> 7) & LaneMask9;
            const uint64_t hi = ((Cell(c + sk, t) + 0x0040004000400040ull) >> 7) & LaneMask9;
            const uint64_t wk = k.key >> 24;
            acc = (WeightOne - wk) * lo + wk * hi;
        } else {
            acc = Cell(nodes + base, t);
        }
        // acc lanes: 128 x (0..510) + 128 = 256 x (0..255) + 128.
        const uint32_t bytes = SSE2 ? PackSSE2(acc) : PackScalar(acc);
        if (NO == 4 || (count - p) * NO >= 4)
            std::memcpy(out, &bytes, 4); // with fewer outputs the next pixels overwrite the rest
        else
            std::memcpy(out, &bytes, size_t(NO));
    }
}

void cPrecalc8::Convert(const uint8_t* in, uint8_t* out, int count) const
{
    if (count > 0)
        (this->*rows_[CMMUsesSSE2() ? 1 : 0])(in, out, count);
}

void cPrecalc8::ConvertScalar(const uint8_t* in, uint8_t* out, int count) const
{
    if (count > 0)
        (this->*rows_[0])(in, out, count);
}

} // namespace Vemar::CMM
