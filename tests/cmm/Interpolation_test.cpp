#include "cmm/Interpolation.h"
#include "cmm/Matrix.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Vemar::CMM;
using Vemar::Testing::MessageCapture;

namespace {

// A grid filled with seeded random values; a grid held in a vector of its exact size lets the
// address sanitizer catch any read past the last node.
struct Grid
{
    sInterpolation p;
    std::vector<uint16_t> data;

    Grid(int points, int inputs, int outputs, bool tetrahedral)
    {
        p.Set(points, inputs, outputs, tetrahedral);
        size_t n = size_t(outputs);
        for (int i = 0; i < inputs; ++i)
            n *= size_t(points);
        data.assign(n, 0);
    }

    uint16_t& node(const std::vector<int>& k, int output)
    {
        size_t offset = 0;
        for (int t = 0; t < p.inputs; ++t)
            offset += size_t(k[size_t(t)]) * size_t(p.strides[p.inputs - 1 - t]);
        return data[offset + size_t(output)];
    }

    void fillRandom(unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> dist(0, 65535);
        for (uint16_t& v : data)
            v = uint16_t(dist(rng));
    }

    // Output o of every node = a weighted sum of the node's input values, an affine function of
    // the inputs that every routine must reproduce.
    void fillAffine(const std::vector<std::vector<double>>& weights)
    {
        std::vector<int> k(size_t(p.inputs), 0);
        const size_t nodes = data.size() / size_t(p.outputs);
        for (size_t n = 0; n < nodes; ++n) {
            size_t rest = n;
            for (int t = p.inputs - 1; t >= 0; --t) {
                k[size_t(t)] = int(rest % size_t(p.gridPoints));
                rest /= size_t(p.gridPoints);
            }
            for (int o = 0; o < p.outputs; ++o) {
                double v = 0;
                for (int t = 0; t < p.inputs; ++t)
                    v += weights[size_t(o)][size_t(t)] * std::round(k[size_t(t)] * 65535.0 / p.domain);
                node(k, o) = uint16_t(std::lround(v));
            }
        }
    }
};

uint16_t NodeValue(int k, int points)
{
    return uint16_t(std::lround(k * 65535.0 / (points - 1)));
}

// Position of x on an axis in grid units, as the engine rounds it: below, fraction in 0..1.
void Position(uint16_t x, int domain, int& below, double& fraction)
{
    int64_t v = int64_t(x) * domain;
    v += (v + 0x7FFF) / 0xFFFF;
    below = int(v >> 16);
    fraction = double(v & 0xFFFF) / 65536.0;
}

} // namespace

TEST(Interpolation, ParametersAndStrides)
{
    sInterpolation p;
    p.Set(17, 3, 4, true);
    EXPECT_EQ(p.gridPoints, 17);
    EXPECT_EQ(p.inputs, 3);
    EXPECT_EQ(p.outputs, 4);
    EXPECT_EQ(p.domain, 16);
    EXPECT_EQ(p.strides[0], 4);
    EXPECT_EQ(p.strides[1], 68);
    EXPECT_EQ(p.strides[2], 1156);
    EXPECT_TRUE(p.tetrahedral);
    sInterpolation none;
    none.Set(0, 3, 3, false);
    EXPECT_EQ(none.domain, 0);
    // Huge grids saturate the unused strides instead of overflowing.
    sInterpolation huge;
    huge.Set(255, 8, 16, false);
    EXPECT_EQ(huge.strides[7], 0x7FFFFFFF);

    sInterpolation a, b;
    a.Set(9, 1, 1, false);
    b.Set(33, 3, 3, true);
    a.swap(b);
    EXPECT_EQ(a.gridPoints, 33);
    EXPECT_EQ(b.gridPoints, 9);
    a.Clear();
    EXPECT_EQ(a.gridPoints, 0);
    EXPECT_EQ(a.strides[1], 0);
}

TEST(Interpolation, SelectInterpolationByInputCount)
{
    struct Case
    {
        int inputs;
        bool tetrahedral;
        InterpolationFn expected;
    };
    const Case cases[]
        = {{1, false, Interp1D16}, {3, false, Trilinear16}, {3, true, Tetrahedral16}, {4, false, Interp4D16},
            {5, true, Interp5D16}, {6, false, Interp6D16}, {7, false, Interp7D16}, {8, false, Interp8D16}};
    for (const Case& c : cases) {
        MessageCapture log;
        sInterpolation p;
        p.Set(5, c.inputs, 3, c.tetrahedral);
        EXPECT_EQ(SelectInterpolation(p), c.expected) << c.inputs;
        EXPECT_EQ(log.count(), 0);
    }
    for (int inputs : {0, 2, 9}) {
        MessageCapture log;
        sInterpolation p;
        p.Set(5, inputs, 3, false);
        EXPECT_EQ(SelectInterpolation(p), nullptr) << inputs;
        EXPECT_TRUE(log.logged(QString("Unsupported restoration (%1 channels)\n").arg(inputs))) << inputs;
    }
    // More outputs than a node can hold in the routines' scratch are refused too.
    MessageCapture log;
    sInterpolation p;
    p.Set(5, 3, 17, false);
    EXPECT_EQ(SelectInterpolation(p), nullptr);
    EXPECT_EQ(log.count(), 1);
}

TEST(Interpolation, EvalCurve16)
{
    const std::vector<uint16_t> ramp = {0, 65535};
    struct Case
    {
        uint16_t x;
        uint16_t y;
    };
    for (const Case& c : {Case{0, 0}, Case{0x8000, 0x8000}, Case{0xFFFF, 65535}, Case{1, 1}, Case{0xFFFE, 0xFFFE}})
        EXPECT_EQ(EvalCurve16(c.x, ramp.data(), 1), c.y) << c.x;

    // Linear between entries, 0xFFFF on the last entry.
    const std::vector<uint16_t> table = {100, 200, 1000, 50000};
    EXPECT_EQ(EvalCurve16(0, table.data(), 3), 100);
    EXPECT_EQ(EvalCurve16(21845, table.data(), 3), 200); // node 1
    EXPECT_EQ(EvalCurve16(43690, table.data(), 3), 1000); // node 2
    EXPECT_EQ(EvalCurve16(0xFFFF, table.data(), 3), 50000);
    EXPECT_NEAR(EvalCurve16(10923, table.data(), 3), 150, 1);
    uint16_t out = 0;
    EvalCurve16(0xFFFF, out, table.data(), 3);
    EXPECT_EQ(out, 50000);

    // A one-entry curve is constant; "no table" passes the value through.
    const std::vector<uint16_t> single = {1234};
    for (uint16_t x : {uint16_t(0), uint16_t(0x8000), uint16_t(0xFFFF)}) {
        EXPECT_EQ(EvalCurve16(x, single.data(), 0), 1234);
        EXPECT_EQ(EvalCurve16(x, nullptr, -1), x);
    }
}

TEST(Interpolation, EvalCurve16MatchesExactInterpolation)
{
    std::vector<uint16_t> table(256);
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = uint16_t(std::lround(65535.0 * std::pow(i / 255.0, 2.2)));
    for (int x = 0; x < 65535; x += 3) {
        int k;
        double f;
        Position(uint16_t(x), 255, k, f);
        const double exact = table[size_t(k)] + f * (table[size_t(k) + 1] - table[size_t(k)]);
        EXPECT_NEAR(EvalCurve16(uint16_t(x), table.data(), 255), exact, 1.0) << x;
    }
}

// The position of every input on axes short and long: the node below and the fraction of
// x domain 65536 / 65535, rounded as the routines round it, x domain + (x domain + 0x7FFF) / 0xFFFF
// in plain 64-bit arithmetic. Domains of at most 0xFFFF take the 32-bit form, longer ones the
// 64-bit one.
TEST(Interpolation, LocateOnAxisRoundsEveryInput)
{
    for (const int32_t domain : {0, 1, 2, 16, 255, 4095, 0x7FFF, 0xFFFE, 0xFFFF, 0x10000, 0x123456, 0x7FFFFFFF}) {
        for (uint32_t x = 0; x <= 0xFFFF; ++x) {
            uint64_t v = uint64_t(x) * uint64_t(domain);
            v += (v + 0x7FFF) / 0xFFFF;
            int32_t below = -1, fraction = -1;
            LocateOnAxis(uint16_t(x), domain, below, fraction);
            ASSERT_EQ(below, int32_t(v >> 16)) << domain << " " << x;
            ASSERT_EQ(fraction, int32_t(v & 0xFFFF)) << domain << " " << x;
        }
    }
}

TEST(Interpolation, ReverseCurve16)
{
    std::vector<uint16_t> identity(4096);
    for (int i = 0; i < 4096; ++i)
        identity[size_t(i)] = uint16_t(std::lround(i * 65535.0 / 4095));
    for (int y = 0; y <= 0xFFFF; ++y)
        ASSERT_NEAR(ReverseCurve16(uint16_t(y), identity.data(), 4095), y, 1) << y;

    // Three leading zeros: 0 answers 0, anything else is found above the flat part.
    std::vector<uint16_t> flat = {0, 0, 0, 20000, 40000, 65535};
    EXPECT_EQ(ReverseCurve16(0, flat.data(), 5), 0);
    // No input gives exactly 1 (the rise is 1.5 per input step); the answer lies at the end of the
    // flat part, not at 0.
    const uint16_t one = ReverseCurve16(1, flat.data(), 5);
    EXPECT_GE(one, 2 * 65535 / 5 - 1);
    EXPECT_NEAR(EvalCurve16(one, flat.data(), 5), 1, 1);
    for (uint16_t y : {uint16_t(1), uint16_t(19999), uint16_t(30000), uint16_t(65535)})
        EXPECT_NEAR(EvalCurve16(ReverseCurve16(y, flat.data(), 5), flat.data(), 5), y, 1) << y;

    // Trailing full-scale entries: full scale is found inside the flat part.
    std::vector<uint16_t> saturating = {0, 30000, 65535, 65535, 65535};
    const uint16_t full = ReverseCurve16(65535, saturating.data(), 4);
    EXPECT_EQ(EvalCurve16(full, saturating.data(), 4), 65535);

    // Degenerate tables give defined answers without reading past them.
    const std::vector<uint16_t> single = {500};
    for (uint16_t y : {uint16_t(0), uint16_t(500), uint16_t(65535)})
        (void)ReverseCurve16(y, single.data(), 0);
    EXPECT_EQ(ReverseCurve16(777, nullptr, -1), 777);
}

// On a non-decreasing table the reverse answer evaluates within one unit of the best any input
// can do: also where the search ends on a node (a steep first segment, a flat 0xFFFF run at the
// end) or two inputs away from the answer across a node.
TEST(Interpolation, ReverseCurve16IsAsCloseAsAnyInput)
{
    auto gamma = [](int n, double g) {
        std::vector<uint16_t> t(size_t(n), 0);
        for (int i = 0; i < n; ++i)
            t[size_t(i)] = uint16_t(std::lround(65535.0 * std::pow(i / double(n - 1), g)));
        return t;
    };
    struct Case
    {
        const char* name;
        std::vector<uint16_t> table;
    };
    const Case cases[] = {
        {"steep start, gamma 0.45", gamma(4096, 0.45)},
        {"flat start, gamma 3", gamma(4096, 3.0)},
        {"gamma 2.2, 256 entries", gamma(256, 2.2)},
        {"two trailing full-scale entries", {0, 0, 0, 1000, 30000, 65535, 65535}},
        {"flat middle", {0, 10000, 20000, 20000, 20000, 40000, 65535}},
        {"ramp", {0, 65535}},
    };
    for (const Case& c : cases) {
        const int d = int(c.table.size()) - 1;
        std::vector<uint16_t> values(0x10000);
        for (int x = 0; x <= 0xFFFF; ++x)
            values[size_t(x)] = EvalCurve16(uint16_t(x), c.table.data(), d);
        int worst = 0, worstY = -1;
        for (int y = 0; y <= 0xFFFF; y += 3) {
            // The evaluation is non-decreasing too: the best inputs sit at the first value >= y
            // and just before it.
            const auto above = std::lower_bound(values.begin(), values.end(), uint16_t(y));
            int best = above == values.end() ? 0x10000 : int(*above) - y;
            if (above != values.begin())
                best = std::min(best, y - int(*(above - 1)));
            const uint16_t x = ReverseCurve16(uint16_t(y), c.table.data(), d);
            const int excess = std::abs(int(values[x]) - y) - best;
            if (excess > worst) {
                worst = excess;
                worstY = y;
            }
        }
        EXPECT_LE(worst, 1) << c.name << ", y " << worstY;
    }
}

TEST(Interpolation, ReverseOfAGammaCurveRoundTrips)
{
    std::vector<uint16_t> table(1024);
    for (int i = 0; i < 1024; ++i)
        table[size_t(i)] = uint16_t(std::lround(65535.0 * std::pow(i / 1023.0, 1.8)));
    for (int y = 0; y <= 0xFFFF; y += 5) {
        const uint16_t x = ReverseCurve16(uint16_t(y), table.data(), 1023);
        // The curve is steep near 1 and flat near 0: compare in output units.
        EXPECT_NEAR(EvalCurve16(x, table.data(), 1023), y, 3) << y;
    }
}

TEST(Interpolation, Interp1D)
{
    sInterpolation p;
    p.Set(2, 1, 1, false);
    const std::vector<uint16_t> grid = {0, 1000};
    struct Case
    {
        uint16_t x;
        uint16_t y;
    };
    for (const Case& c : {Case{0, 0}, Case{0xFFFF, 1000}, Case{0x8000, 500}, Case{0x4000, 250}}) {
        uint16_t out = 0;
        Interp1D16(&c.x, &out, grid.data(), p);
        EXPECT_EQ(out, c.y) << c.x;
    }

    // Several outputs per node, and a decreasing run.
    sInterpolation q;
    q.Set(3, 1, 2, false);
    const std::vector<uint16_t> grid2 = {0, 60000, 30000, 30000, 60000, 0};
    const uint16_t mid = 0x8000;
    uint16_t out[2];
    Interp1D16(&mid, out, grid2.data(), q);
    EXPECT_NEAR(out[0], 30000, 1);
    EXPECT_NEAR(out[1], 30000, 1);
    const uint16_t quarter = 16384;
    Interp1D16(&quarter, out, grid2.data(), q);
    EXPECT_NEAR(out[0], 15000, 1);
    EXPECT_NEAR(out[1], 45000, 1);
}

TEST(Interpolation, ThreeInputsAtTheNodes)
{
    // When P - 1 divides 65535 the node inputs are whole multiples and land exactly on the nodes.
    // (Other sizes round the node inputs, which then land a few 1/65536 off; the tests between
    // nodes cover them against the exact positions.)
    struct Case
    {
        int points;
        int tolerance;
    };
    for (const Case& c : {Case{4, 0}, Case{16, 0}, Case{18, 0}}) {
        for (bool tetrahedral : {false, true}) {
            Grid g(c.points, 3, 3, tetrahedral);
            g.fillRandom(17u);
            const InterpolationFn fn = SelectInterpolation(g.p);
            for (int i = 0; i < c.points; ++i) {
                for (int j = 0; j < c.points; ++j) {
                    for (int k = 0; k < c.points; ++k) {
                        const uint16_t in[3] = {NodeValue(i, c.points), NodeValue(j, c.points), NodeValue(k, c.points)};
                        uint16_t out[3];
                        fn(in, out, g.data.data(), g.p);
                        for (int o = 0; o < 3; ++o)
                            ASSERT_NEAR(out[o], g.node({i, j, k}, o), c.tolerance)
                                << c.points << " " << tetrahedral << " " << i << " " << j << " " << k << " " << o;
                    }
                }
            }
        }
    }
}

// Seeded inputs between the nodes of a random grid of 5 points, three inputs and two outputs:
// each output of the routine against exact(grid, k, f, output), k and f the lower node and the
// fraction of the way to the next one on each axis.
template <typename Routine, typename Exact>
void CheckBetweenNodes(bool tetrahedral, unsigned seed, Routine routine, double tolerance, Exact exact)
{
    Grid g(5, 3, 2, tetrahedral);
    g.fillRandom(seed);
    std::mt19937 rng(seed + 1);
    std::uniform_int_distribution<int> dist(0, 65535);
    for (int n = 0; n < 2000; ++n) {
        const uint16_t in[3] = {uint16_t(dist(rng)), uint16_t(dist(rng)), uint16_t(dist(rng))};
        uint16_t out[2];
        routine(in, out, g.data.data(), g.p);
        int k[3];
        double f[3];
        for (int t = 0; t < 3; ++t)
            Position(in[t], 4, k[t], f[t]);
        for (int o = 0; o < 2; ++o)
            ASSERT_NEAR(out[o], exact(g, k, f, o), tolerance) << "seed " << seed << " case " << n;
    }
}

TEST(Interpolation, TrilinearBetweenNodes)
{
    CheckBetweenNodes(false, 4711u, Trilinear16, 2.0, [](Grid& g, const int* k, const double* f, int o) {
        double exact = 0;
        for (int corner = 0; corner < 8; ++corner) {
            double w = 1;
            std::vector<int> node(3);
            for (int t = 0; t < 3; ++t) {
                const int up = (corner >> (2 - t)) & 1;
                node[size_t(t)] = k[t] + up;
                w *= up ? f[t] : 1 - f[t];
            }
            if (w > 0)
                exact += w * g.node(node, o);
        }
        return exact;
    });
}

TEST(Interpolation, TetrahedralBetweenNodes)
{
    // The sum is rounded by adding 0x7FFF and truncating toward zero, which for a negative sum
    // loses up to one and a half units.
    CheckBetweenNodes(true, 1234u, Tetrahedral16, 1.5, [](Grid& g, const int* k, const double* fraction, int o) {
        // Barycentric weights: walk the axes in order of decreasing fraction. The routine scales
        // the 16-bit fractions by 1/0xFFFF.
        double f[3];
        for (int t = 0; t < 3; ++t)
            f[t] = fraction[t] * 65536.0 / 65535.0;
        int order[3] = {0, 1, 2};
        std::sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
        std::vector<int> node = {k[0], k[1], k[2]};
        double exact = (1 - f[order[0]]) * g.node(node, o);
        for (int s = 0; s < 3; ++s) {
            if (f[order[s]] == 0)
                break;
            node[size_t(order[s])] += 1;
            const double next = s < 2 ? f[order[s + 1]] : 0.0;
            exact += (f[order[s]] - next) * g.node(node, o);
        }
        return exact;
    });
}

TEST(Interpolation, AffineGridsAreReproduced)
{
    // For every routine: outputs that are affine in the inputs come back within a unit or two.
    const std::vector<std::vector<double>> weights
        = {{1, 0, 0, 0, 0, 0, 0, 0}, {0.25, 0.25, 0.25, 0.25, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}};
    for (int inputs : {1, 3, 4, 5, 6, 7, 8}) {
        for (bool tetrahedral : {false, true}) {
            const int points = inputs <= 4 ? 7 : 3;
            Grid g(points, inputs, 3, tetrahedral);
            std::vector<std::vector<double>> w = weights;
            for (auto& row : w) {
                row.resize(size_t(inputs));
                double sum = 0;
                for (double v : row)
                    sum += v;
                if (sum == 0)
                    row[0] = 1;
                else
                    for (double& v : row)
                        v /= sum;
            }
            g.fillAffine(w);
            const InterpolationFn fn = SelectInterpolation(g.p);
            ASSERT_NE(fn, nullptr);
            std::mt19937 rng(unsigned(inputs * 10 + tetrahedral));
            std::uniform_int_distribution<int> dist(0, 65535);
            for (int n = 0; n < 300; ++n) {
                uint16_t in[8];
                for (int t = 0; t < inputs; ++t)
                    in[t] = uint16_t(n == 0 ? 0xFFFF : dist(rng));
                uint16_t out[3];
                fn(in, out, g.data.data(), g.p);
                for (int o = 0; o < 3; ++o) {
                    double exact = 0;
                    for (int t = 0; t < inputs; ++t)
                        exact += w[size_t(o)][size_t(t)] * in[t];
                    ASSERT_NEAR(out[o], exact, 1.0 + inputs / 2) << inputs << " " << tetrahedral << " case " << n;
                }
            }
        }
    }
}

TEST(Interpolation, OnePointGridsStayOnTheirNode)
{
    // Domain 0: every input lands on the single node and nothing past it is read.
    for (int inputs : {1, 3, 4, 6, 8}) {
        for (bool tetrahedral : {false, true}) {
            Grid g(1, inputs, 2, tetrahedral);
            g.data = {4321, 8765};
            const InterpolationFn fn = SelectInterpolation(g.p);
            for (uint16_t x : {uint16_t(0), uint16_t(0x8000), uint16_t(0xFFFF)}) {
                uint16_t in[8];
                for (uint16_t& v : in)
                    v = x;
                uint16_t out[2] = {0, 0};
                fn(in, out, g.data.data(), g.p);
                EXPECT_EQ(out[0], 4321) << inputs << " " << x;
                EXPECT_EQ(out[1], 8765) << inputs << " " << x;
            }
        }
    }
}

TEST(Interpolation, PatchLUT)
{
    sInterpolation p;
    p.Set(33, 3, 3, false);
    const uint16_t last[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(PatchLUT(p, last), (33 * 33 * 33 - 1) * 3);
    const uint16_t first[3] = {0, 0, 0};
    EXPECT_EQ(PatchLUT(p, first), 0);
    const uint16_t off[3] = {0x8000, 0, 0};
    EXPECT_EQ(PatchLUT(p, off), -1);
    // 65535 / 32 is not a whole number: interior nodes of a 33-point grid are never hit exactly.
    const uint16_t rounded[3] = {NodeValue(1, 33), 0, 0};
    EXPECT_EQ(PatchLUT(p, rounded), -1);

    sInterpolation sixteen;
    sixteen.Set(16, 3, 4, false);
    const uint16_t node[3] = {NodeValue(1, 16), NodeValue(2, 16), NodeValue(15, 16)};
    EXPECT_EQ(PatchLUT(sixteen, node), (1 * 16 * 16 + 2 * 16 + 15) * 4);

    sInterpolation one;
    one.Set(16, 1, 2, false);
    const uint16_t x = 34952; // 34952 x 15 / 65535 = 8
    EXPECT_EQ(PatchLUT(one, &x), 16);

    sInterpolation four;
    four.Set(3, 4, 1, false);
    const uint16_t mid[4] = {0x7FFF, 0, 0xFFFF, 0x8000};
    EXPECT_EQ(PatchLUT(four, mid), -1);
    const uint16_t corner[4] = {0xFFFF, 0, 0xFFFF, 0};
    EXPECT_EQ(PatchLUT(four, corner), 2 * 27 + 2 * 3);

    for (int inputs : {2, 5}) {
        MessageCapture log;
        sInterpolation q;
        q.Set(3, inputs, 1, false);
        const uint16_t zeros[5] = {};
        EXPECT_EQ(PatchLUT(q, zeros), -1);
        EXPECT_TRUE(log.logged(QString("(internal) %1 Channels are not supported on PatchLUT\n").arg(inputs)));
    }
}

TEST(FixedPoint, MatrixFixedEvalAndProduct)
{
    const sMatrix3Fixed identity = MatrixFixedIdentity();
    const int32_t v[3] = {0x10000, -0x8000, 0x12345};
    int32_t out[3];
    MatrixFixedEval(identity, v, out);
    EXPECT_EQ(out[0], v[0]);
    EXPECT_EQ(out[1], v[1]);
    EXPECT_EQ(out[2], v[2]);

    // Rounding adds half a unit before the arithmetic shift.
    sMatrix3Fixed half;
    half.m[0][0] = 0x8000;
    half.m[1][1] = 0x8000;
    half.m[2][2] = 0x8000;
    const int32_t odd[3] = {1, -1, 3};
    MatrixFixedEval(half, odd, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 2);

    // Sums of large products need 64 bits.
    sMatrix3Fixed big;
    big.m[0][0] = big.m[0][1] = big.m[0][2] = 0x7FFF0000;
    const int32_t ones[3] = {0x10000, 0x10000, 0x10000};
    MatrixFixedEval(big, ones, out);
    EXPECT_EQ(uint32_t(out[0]), uint32_t(int64_t(3) * 0x7FFF0000));

    EXPECT_EQ(FixedMul(0x10000, 0x12345), 0x12345);
    EXPECT_EQ(FixedMul(0x8000, 3), 2);
    EXPECT_EQ(FixedMul(-0x10000, 0x20000), -0x20000);
}

namespace {

// The routines' integer arithmetic written out plainly: the cell of an input, the blend of two
// values and the tetrahedral rounding (steps from the first corner, divided toward zero, clamped).
struct PlainCell
{
    int64_t below, above, fraction;
};

PlainCell PlainLocate(uint16_t x, int domain)
{
    int64_t v = int64_t(x) * domain;
    v += (v + 0x7FFF) / 0xFFFF;
    const int64_t below = v >> 16;
    return {below, below < domain ? below + 1 : below, v & 0xFFFF};
}

int64_t PlainLerp(int64_t f, int64_t a, int64_t b)
{
    return a + ((f * (b - a) + 0x8000) >> 16);
}

uint16_t PlainCurve(uint16_t x, const std::vector<uint16_t>& table)
{
    const int domain = int(table.size()) - 1;
    if (x == 0xFFFF || domain == 0)
        return table[size_t(domain)];
    const PlainCell c = PlainLocate(x, domain);
    return uint16_t(PlainLerp(c.fraction, table[size_t(c.below)], table[size_t(c.above)]));
}

void PlainTrilinear(const uint16_t* in, uint16_t* out, const Grid& g)
{
    const PlainCell c[3]
        = {PlainLocate(in[0], g.p.domain), PlainLocate(in[1], g.p.domain), PlainLocate(in[2], g.p.domain)};
    const auto at = [&](int corner, int o) {
        int64_t offset = o;
        for (int t = 0; t < 3; ++t)
            offset += ((corner >> t) & 1 ? c[t].above : c[t].below) * g.p.strides[2 - t];
        return int64_t(g.data[size_t(offset)]);
    };
    for (int o = 0; o < g.p.outputs; ++o) {
        int64_t e[4];
        for (int yz = 0; yz < 4; ++yz)
            e[yz] = PlainLerp(c[0].fraction, at(yz << 1, o), at((yz << 1) | 1, o));
        out[o] = uint16_t(
            PlainLerp(c[2].fraction, PlainLerp(c[1].fraction, e[0], e[1]), PlainLerp(c[1].fraction, e[2], e[3])));
    }
}

void PlainTetrahedral(const uint16_t* in, uint16_t* out, const Grid& g)
{
    const PlainCell c[3]
        = {PlainLocate(in[0], g.p.domain), PlainLocate(in[1], g.p.domain), PlainLocate(in[2], g.p.domain)};
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return c[a].fraction > c[b].fraction; });
    for (int o = 0; o < g.p.outputs; ++o) {
        bool up[3] = {false, false, false};
        const auto at = [&] {
            int64_t offset = o;
            for (int t = 0; t < 3; ++t)
                offset += (up[t] ? c[t].above : c[t].below) * g.p.strides[2 - t];
            return int64_t(g.data[size_t(offset)]);
        };
        const int64_t c0 = at();
        int64_t sum = 0, previous = c0;
        for (int s = 0; s < 3; ++s) {
            up[order[s]] = true;
            const int64_t next = at();
            sum += (next - previous) * c[order[s]].fraction;
            previous = next;
        }
        out[o] = uint16_t(std::clamp<int64_t>(c0 + (sum + 0x7FFF) / 0xFFFF, 0, 0xFFFF));
    }
}

} // namespace

TEST(Interpolation, RoutinesGiveTheirIntegerArithmeticExactly)
{
    // Random grids of every output count the routines specialise and around them, inputs on and
    // next to the nodes, at the ends and at random; curves of several sizes likewise.
    const unsigned seed = 3141;
    std::mt19937 rng(seed);
    for (const int points : {2, 3, 17, 33}) {
        std::vector<uint16_t> inputs = {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
        for (int k = 1; k < points - 1; ++k)
            for (int d = -1; d <= 1; ++d)
                inputs.push_back(uint16_t(NodeValue(k, points) + d));
        for (const int outputs : {1, 2, 3, 4, 5}) {
            for (const bool tetrahedral : {false, true}) {
                Grid g(points, 3, outputs, tetrahedral);
                g.fillRandom(rng());
                const InterpolationFn fn = tetrahedral ? Tetrahedral16 : Trilinear16;
                for (int i = 0; i < 20000; ++i) {
                    uint16_t in[3];
                    for (uint16_t& v : in)
                        v = i % 2 ? uint16_t(rng()) : inputs[rng() % inputs.size()];
                    uint16_t got[5], want[5];
                    fn(in, got, g.data.data(), g.p);
                    (tetrahedral ? PlainTetrahedral : PlainTrilinear)(in, want, g);
                    for (int o = 0; o < outputs; ++o)
                        ASSERT_EQ(got[o], want[o])
                            << (tetrahedral ? "tetrahedral" : "trilinear") << ", " << points << " points, " << outputs
                            << " outputs, case " << i << ", seed " << seed;
                }
            }
        }
    }
    for (const int entries : {2, 3, 256, 4096}) {
        std::vector<uint16_t> table(static_cast<size_t>(entries));
        for (uint16_t& v : table)
            v = uint16_t(rng());
        for (int x = 0; x <= 0xFFFF; ++x)
            ASSERT_EQ(EvalCurve16(uint16_t(x), table.data(), entries - 1), PlainCurve(uint16_t(x), table))
                << entries << " entries, x " << x << ", seed " << seed;
    }
}

TEST(Interpolation, VectorFormsMatchTheirScalarTwins)
{
    // The three- and four-output grids go through the SSE2 forms where they may run; they must
    // give the scalar routines' values bit for bit, on random grids and on grids of only 0 and
    // 0xFFFF, where the blends' carries and the tetrahedral rounding are at their extremes.
    const unsigned seed = 2718;
    std::mt19937 rng(seed);
    for (const int points : {2, 5, 17, 33}) {
        for (const int outputs : {3, 4}) {
            for (const bool tetrahedral : {false, true}) {
                for (const bool extremes : {false, true}) {
                    Grid g(points, 3, outputs, tetrahedral);
                    g.fillRandom(rng());
                    if (extremes)
                        for (uint16_t& v : g.data)
                            v = v & 1 ? 0xFFFF : 0;
                    const InterpolationFn vector = tetrahedral ? Tetrahedral16 : Trilinear16;
                    const InterpolationFn scalar = tetrahedral ? Tetrahedral16Scalar : Trilinear16Scalar;
                    for (int i = 0; i < 50000; ++i) {
                        uint16_t in[3];
                        for (uint16_t& v : in)
                            v = i % 4 ? uint16_t(rng())
                                      : uint16_t(NodeValue(int(rng() % unsigned(points)), points) + int(rng() % 3) - 1);
                        uint16_t got[4], want[4];
                        vector(in, got, g.data.data(), g.p);
                        scalar(in, want, g.data.data(), g.p);
                        for (int o = 0; o < outputs; ++o)
                            ASSERT_EQ(got[o], want[o])
                                << (tetrahedral ? "tetrahedral" : "trilinear") << ", " << points << " points, "
                                << outputs << " outputs, extremes " << extremes << ", inputs " << in[0] << " " << in[1]
                                << " " << in[2] << ", seed " << seed;
                    }
                }
            }
        }
    }
}

TEST(Interpolation, VectorFormsMatchTheirScalarTwinsAlongEachAxis)
{
    // Every 16-bit value on one axis, the other two at random: every node, cell edge and the
    // grid's last node on that axis, where the node above stays on the node.
    const unsigned seed = 3141;
    std::mt19937 rng(seed);
    for (const int points : {2, 17, 33}) {
        for (const bool tetrahedral : {false, true}) {
            Grid g(points, 3, 3, tetrahedral);
            g.fillRandom(rng());
            const InterpolationFn vector = tetrahedral ? Tetrahedral16 : Trilinear16;
            const InterpolationFn scalar = tetrahedral ? Tetrahedral16Scalar : Trilinear16Scalar;
            for (int axis = 0; axis < 3; ++axis) {
                for (int x = 0; x <= 0xFFFF; ++x) {
                    uint16_t in[3] = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
                    in[axis] = uint16_t(x);
                    uint16_t got[3], want[3];
                    vector(in, got, g.data.data(), g.p);
                    scalar(in, want, g.data.data(), g.p);
                    for (int o = 0; o < 3; ++o)
                        ASSERT_EQ(got[o], want[o])
                            << (tetrahedral ? "tetrahedral" : "trilinear") << ", " << points << " points, axis " << axis
                            << ", inputs " << in[0] << " " << in[1] << " " << in[2] << ", seed " << seed;
                }
            }
        }
    }
}
