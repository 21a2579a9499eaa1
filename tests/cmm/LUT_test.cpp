/*
 * Checks the LUT class by building small tables, running values through them and comparing the
 * results with hand-worked numbers or with the same steps done one at a time. Most tests construct
 * a LUT from grid points, inputs and outputs, switch stages on through the setters or SetFlags,
 * then call Eval, whose local wrapper uses buffers of the exact channel counts. Grid tests fill
 * the nodes directly or through Sample, which hands a sampler function each node's inputs and a
 * cargo pointer. Later tests cover reverse search, copying with shared grid memory, and the
 * combined curves-grid-curves evaluation, which must equal its separate stages bit for bit. Random
 * data comes from fixed seeds, so a failing case repeats with the same library.
 */
#include "cmm/ColorMath.h"
#include "cmm/LUT.h"

#include "CurveAndMatrixBuilders.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Vemar::CMM;
using Vemar::Testing::MessageCapture;

namespace {

using CmmTest::Gamma;
using CmmTest::Matrix;
using CmmTest::TableCurve;

// Evaluates into a heap buffer of exactly the LUT's output count, so a write past it is caught.
std::vector<uint16_t> Eval(const cLUT& lut, std::vector<uint16_t> in)
{
    // The input gets its own exact allocation too, because a vector may own spare capacity that
    // would hide a read past the last channel.
    std::unique_ptr<uint16_t[]> input(new uint16_t[in.size()]);
    std::copy(in.begin(), in.end(), input.get());
    std::unique_ptr<uint16_t[]> out(new uint16_t[size_t(lut.Outputs())]);
    lut.Eval(input.get(), out.get());
    return std::vector<uint16_t>(out.get(), out.get() + lut.Outputs());
}

// Fills a grid so that every node holds its own inputs (outputs beyond the inputs get 0).
int IdentitySampler(const uint16_t in[], uint16_t out[], void* cargo)
{
    // Only the channel counts are read from the cargo, so the LUT being sampled can be passed as
    // its own cargo while its grid is being filled.
    const cLUT* lut = static_cast<const cLUT*>(cargo);
    for (int j = 0; j < lut->Outputs(); ++j)
        out[j] = j < lut->Inputs() ? in[j] : 0;
    // A nonzero return lets Sample go on to the next node; zero ends the walk.
    return 1;
}

// One 16-bit matrix stage as the LUT computes it.
void MatrixStage(const sMatrix3Fixed& m, const sVector3Fixed& offset, uint16_t* v)
{
    // The inputs are copied before v is overwritten, since each output channel may depend on all
    // three of them.
    const int32_t in[3] = {ToFixed(v[0]), ToFixed(v[1]), ToFixed(v[2])};
    int32_t out[3];
    MatrixFixedEval(m, in, out);
    // The offset is added while the value is still fixed point, and FromFixed clamps only the sum.
    // A matrix result above full scale can therefore be brought back into range by a negative
    // offset instead of being cut first.
    for (int i = 0; i < 3; ++i)
        v[i] = FromFixed(out[i] + offset.v[i]);
}

} // namespace

TEST(LUT, EmptyLUTIsNotUsable)
{
    cLUT lut;
    EXPECT_FALSE(lut.IsValid());
    EXPECT_EQ(lut.Flags(), 0u);
    EXPECT_EQ(lut.TagType(), MakeSignature("mft2"));
    EXPECT_EQ(lut.Precision(), 2);
    EXPECT_EQ(lut.Inputs(), 0);
    EXPECT_TRUE(lut.Grid().empty());

    MessageCapture log;
    const uint16_t target[4] = {0x8000, 0x8000, 0x8000, 0};
    uint16_t result[4] = {1, 2, 3, 4};
    // The return value alone cannot tell failure from a perfect match, as both give 0. The message
    // and the untouched result array are what show that no search took place.
    EXPECT_EQ(lut.EvalReverse(target, result, nullptr), 0.0f);
    EXPECT_TRUE(log.logged("cLUT::EvalReverse, LUT is not valid\n"));
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[3], 4);
}

TEST(LUT, IdentityWithoutStages)
{
    struct Case
    {
        int inputs;
        int outputs;
        std::vector<uint16_t> in;
        std::vector<uint16_t> out;
    };
    // Without stages the channels are copied up to the smaller of the two counts and the remaining
    // outputs become 0: two inputs {7, 8} into five outputs give {7, 8, 0, 0, 0}, and six inputs
    // into two outputs lose the last four.
    const Case cases[] = {
        {1, 3, {1234}, {1234, 0, 0}},
        {3, 1, {11, 22, 33}, {11}},
        {3, 3, {11, 22, 33}, {11, 22, 33}},
        {4, 3, {1, 2, 3, 4}, {1, 2, 3}},
        {3, 4, {1, 2, 3}, {1, 2, 3, 0}},
        {2, 5, {7, 8}, {7, 8, 0, 0, 0}},
        {6, 2, {1, 2, 3, 4, 5, 6}, {1, 2}},
    };
    for (const Case& c : cases) {
        // Zero grid points means a LUT without a grid, which is still valid.
        cLUT lut(0, c.inputs, c.outputs, false);
        // This has to stop the test: Eval on an unusable LUT leaves the output alone, and the
        // wrapper's buffer would then be read uninitialised.
        ASSERT_TRUE(lut.IsValid()) << c.inputs << " " << c.outputs;
        EXPECT_EQ(Eval(lut, c.in), c.out) << c.inputs << " " << c.outputs;
    }
}

TEST(LUT, LabEncodingSteps)
{
    struct Case
    {
        uint16_t v;
        uint16_t v2ToV4;
        uint16_t v4ToV2;
    };
    // Going to version 4 multiplies by 257/256 and going back divides by it, both rounded. 0x8000
    // is 32768, which becomes 32896 or 0x8080; 0xFFFF would pass the top and is held at 0xFFFF. In
    // the other direction 0xFF00 is 65280, which becomes 65026 or 0xFE02.
    const Case cases[] = {{0xFF00, 0xFFFF, 0xFE02}, {0xFFFF, 0xFFFF, 0xFF00}, {0x8000, 0x8080, 0x7F80},
        {0x8080, 0x8101, 0x8000}, {0, 0, 0}, {1, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(LabV2ToV4(c.v), c.v2ToV4) << c.v;
        EXPECT_EQ(LabV4ToV2(c.v), c.v4ToV2) << c.v;
    }
    // Version 2 values survive the trip through version 4.
    for (int v = 0; v <= 0xFF00; ++v)
        ASSERT_EQ(LabV4ToV2(LabV2ToV4(uint16_t(v))), v) << v;

    // Alone the steps are not applied: a LUT without any other stage only copies.
    cLUT alone(0, 3, 3, false);
    alone.SetFlags(cLUT::StageLabV2ToV4 | cLUT::StageLabV4ToV2);
    EXPECT_EQ(Eval(alone, {0xFF00, 0x8000, 0x8080}), (std::vector<uint16_t>{0xFF00, 0x8000, 0x8080}));
    // With another stage they touch only the first three channels, never more than the LUT has.
    cLUT four(0, 4, 4, false);
    // The curve flag is set although no curves were given. The values pass that stage unchanged,
    // so its one effect here is to take the LUT off the copy-only path and let the Lab step run.
    // The fourth channel keeps 0xFF00, where a converted one would read 0xFFFF.
    four.SetFlags(cLUT::StageLabV2ToV4 | cLUT::StageInputCurves);
    EXPECT_EQ(Eval(four, {0xFF00, 0x8000, 0x8000, 0xFF00}), (std::vector<uint16_t>{0xFFFF, 0x8080, 0x8080, 0xFF00}));
    cLUT one(0, 1, 1, false);
    one.SetFlags(cLUT::StageLabV2ToV4 | cLUT::StageLabV4ToV2 | cLUT::StageInputCurves);
    // Both conversions run on the single channel and cancel out: 0x8000 goes to 0x8080 and back to
    // 0x8000.
    EXPECT_EQ(Eval(one, {0x8000}), (std::vector<uint16_t>{0x8000}));
    cLUT gray(2, 3, 1, false);
    gray.SetFlags(cLUT::StageGrid | cLUT::StageLabV4ToV2);
    ASSERT_TRUE(gray.IsValid());
    // The LUT has one output, so a Lab step that assumed three would write outside the one-element
    // buffer. The value itself is not of interest.
    EXPECT_EQ(Eval(gray, {0, 0, 0}).size(), 1u);
}

TEST(LUT, FixedPointSteps)
{
    // Full scale 0xFFFF maps to exactly 1.0 in 16.16 fixed point, which is 0x10000 and not 0xFFFF.
    // This lets an identity matrix return white unchanged. The way back clamps at both ends.
    EXPECT_EQ(ToFixed(0xFFFF), 0x10000);
    EXPECT_EQ(ToFixed(0), 0);
    EXPECT_EQ(FromFixed(0x10000), 0xFFFF);
    EXPECT_EQ(FromFixed(-5), 0);
    EXPECT_EQ(FromFixed(0x20000), 0xFFFF);
    for (int v = 0; v <= 0xFFFF; ++v)
        ASSERT_EQ(FromFixed(ToFixed(uint16_t(v))), v) << v;
}

TEST(LUT, IdentityMatrixStagesKeepEveryValue)
{
    cLUT lut(0, 3, 3, false);
    // SetFlags switches the stages on even though their matrices are the identity, which SetMatrix
    // would have dropped, so the fixed-point path really runs.
    lut.SetFlags(cLUT::StageMatrix1 | cLUT::StageMatrix3 | cLUT::StageMatrix4);
    // The step of 3 divides 65535 evenly, so the loop tests both 0 and 0xFFFF.
    for (int v = 0; v <= 0xFFFF; v += 3)
        ASSERT_EQ(Eval(lut, {uint16_t(v), uint16_t(0xFFFF - v), uint16_t(v / 2)}),
            (std::vector<uint16_t>{uint16_t(v), uint16_t(0xFFFF - v), uint16_t(v / 2)}))
            << v;
}

TEST(LUT, GrayAxisFixShiftsTheChromaChannels)
{
    cLUT lut(0, 3, 3, false);
    lut.SetFlags(cLUT::StageMatrix1);
    lut.SetGrayAxisFix(true);
    // The fix subtracts 128 from the second and third channels and stops at 0: 200 becomes 72,
    // while 100 would be -28 and becomes 0. The first channel is left alone.
    EXPECT_EQ(Eval(lut, {1000, 100, 200}), (std::vector<uint16_t>{1000, 0, 72}));
    EXPECT_EQ(Eval(lut, {1000, 128, 127}), (std::vector<uint16_t>{1000, 0, 0}));
    lut.SetGrayAxisFix(false);
    EXPECT_EQ(Eval(lut, {1000, 100, 200}), (std::vector<uint16_t>{1000, 100, 200}));
}

TEST(LUT, SetMatrixToleratesNearIdentity)
{
    cLUT lut(0, 3, 3, false);
    sMatrix3 m = MatrixIdentity();
    // In fixed point this is about 3 units of 1/65536, close enough to the identity for SetMatrix
    // to leave the stage out. The 2e-4 used next is 13.1 units, which exceeds the tolerance and is
    // stored as 13.
    m.m[1][2] = 5e-5f;
    lut.SetMatrix(m);
    EXPECT_EQ(lut.Flags() & cLUT::StageMatrix1, 0u);
    m.m[1][2] = 2e-4f;
    lut.SetMatrix(m);
    EXPECT_NE(lut.Flags() & cLUT::StageMatrix1, 0u);
    EXPECT_EQ(lut.Matrix1().m[1][2], 13);
    // Back to the identity: the stage goes and matrix 1 is reset.
    lut.SetMatrix(MatrixIdentity());
    EXPECT_EQ(lut.Flags() & cLUT::StageMatrix1, 0u);
    EXPECT_EQ(lut.Matrix1().m[1][2], 0);

    // A swap matrix is applied.
    lut.SetMatrix(Matrix({0, 1, 0, 1, 0, 0, 0, 0, 1}));
    // Writing results over the inputs during the calculation would give {200, 200, 300} here.
    EXPECT_EQ(Eval(lut, {100, 200, 300}), (std::vector<uint16_t>{200, 100, 300}));

    // The exact form keeps a matrix within the tolerance, and its stage, as given, and applies it.
    sMatrix3Fixed nearIdentity = MatrixFixedIdentity();
    nearIdentity.m[0][0] = 65535;
    lut.SetMatrix1Exact(nearIdentity);
    EXPECT_NE(lut.Flags() & cLUT::StageMatrix1, 0u);
    EXPECT_EQ(lut.Matrix1().m[0][0], 65535);
    EXPECT_EQ(lut.Matrix1().m[0][1], 0);
    // Full scale enters the matrix as 0x10000, and 65535/65536 of that is 65535 in fixed point,
    // one unit short of 1.0, so it comes out as 0xFFFE. The small inputs are in the other
    // channels, whose rows are still exact.
    EXPECT_EQ(Eval(lut, {0xFFFF, 200, 300}), (std::vector<uint16_t>{0xFFFE, 200, 300}));
}

TEST(LUT, SetMatrixStageWithOffset)
{
    cLUT lut(0, 3, 3, false);
    sVector3Fixed offset;
    // 0x1000 is 1/16 in 16.16 fixed point. It sits on the third channel alone, so the first two
    // show that the offset does not spread.
    offset.v[2] = 0x1000;
    lut.SetMatrixStage(cLUT::StageMatrix4, MatrixFixedIdentity(), offset);
    // The matrix is the identity, so it is the offset alone that keeps the stage switched on.
    EXPECT_EQ(lut.Flags(), uint32_t(cLUT::StageMatrix4));
    EXPECT_EQ(lut.Offset4().v[2], 0x1000);
    EXPECT_EQ(lut.Offset3().v[2], 0);
    EXPECT_TRUE(MatrixFixedEquals(lut.Matrix3(), MatrixFixedIdentity(), 0.0f));
    // The last two values exceed full scale once the offset is added and must clamp to 0xFFFF
    // instead of wrapping round.
    for (uint16_t v : {uint16_t(0), uint16_t(0x4000), uint16_t(0xF000), uint16_t(0xFFFF)}) {
        const std::vector<uint16_t> out = Eval(lut, {v, v, v});
        EXPECT_EQ(out[0], v);
        EXPECT_EQ(out[1], v);
        EXPECT_EQ(out[2], FromFixed(ToFixed(v) + 0x1000)) << v;
    }

    // Identity and zero offset remove the stage again; the float form rounds the offset.
    lut.SetMatrixStage(cLUT::StageMatrix4, MatrixFixedIdentity(), sVector3Fixed());
    EXPECT_EQ(lut.Flags(), 0u);
    EXPECT_EQ(lut.Offset4().v[2], 0);
    // The float offsets are fractions of full scale: 0.5 is stored as 0x8000 and -0.25 as -0x4000.
    const float half[3] = {0.5f, -0.25f, 0.0f};
    lut.SetMatrixStage(cLUT::StageMatrix3, MatrixIdentity(), half);
    EXPECT_EQ(lut.Flags(), uint32_t(cLUT::StageMatrix3));
    EXPECT_EQ(lut.Offset3().v[0], 0x8000);
    EXPECT_EQ(lut.Offset3().v[1], -0x4000);
    // Stage 1 ignores the offset; any other stage is ignored.
    lut.SetMatrixStage(cLUT::StageMatrix1, MatrixFixedFromFloat(Matrix({2, 0, 0, 0, 1, 0, 0, 0, 1})), offset);
    EXPECT_NE(lut.Flags() & cLUT::StageMatrix1, 0u);
    const uint32_t flags = lut.Flags();
    lut.SetMatrixStage(cLUT::StageGrid, MatrixFixedIdentity(), offset);
    EXPECT_EQ(lut.Flags(), flags);
}

TEST(LUT, StagesRunInTheirOrder)
{
    // Every stage present, each a different non-commuting step; the expected result is built by
    // applying the same steps in the order of the flags table.
    cLUT lut(3, 3, 3, false);
    std::mt19937 rng(8u);
    std::uniform_int_distribution<int> dist(0, 65535);
    for (size_t i = 0; i < lut.Grid().size(); ++i)
        lut.GridData()[i] = uint16_t(dist(rng));

    std::vector<uint16_t> halfTable(256);
    // The table ends at 32768 instead of 65535, so this curve halves its input. A scaling like
    // this does not commute with the gamma curves or with the matrix offsets, so a swapped pair of
    // stages changes the result.
    for (int i = 0; i < 256; ++i)
        halfTable[size_t(i)] = uint16_t(std::lround(i * 32768.0 / 255));
    const cToneCurve half = TableCurve(halfTable);
    const cToneCurve gamma = Gamma(256, 2.0f);
    const cToneCurve root = Gamma(256, 0.5f);
    // Neighbouring sets hold the three curves in different orders, so using the wrong set or the
    // wrong channel also shows up.
    const cToneCurve inputs[3] = {half, gamma, root};
    const cToneCurve curves3[3] = {root, half, gamma};
    const cToneCurve curves4[3] = {gamma, root, half};
    const cToneCurve outputs[3] = {half, half, gamma};
    const sMatrix3Fixed m1 = MatrixFixedFromFloat(Matrix({0.5f, 0.5f, 0, 0, 1, 0, 0.2f, 0, 0.8f}));
    // This matrix exchanges the first and third channels, and its offset of 1/8 then goes to the
    // new first channel.
    const sMatrix3Fixed m3 = MatrixFixedFromFloat(Matrix({0, 0, 1, 0, 1, 0, 1, 0, 0}));
    const sMatrix3Fixed m4 = MatrixFixedFromFloat(Matrix({1, 0, 0, 0.3f, 0.7f, 0, 0, 0, 1}));
    sVector3Fixed o3, o4;
    o3.v[0] = 0x2000;
    o4.v[1] = -0x1000;

    // The setters are called in the order in which the stages run. The set numbers do not follow
    // that order: set 1 comes first, 3 lies before the grid, 4 after it, and 2 is last.
    lut.SetMatrix(m1);
    lut.SetCurves(1, inputs);
    lut.SetMatrixStage(cLUT::StageMatrix3, m3, o3);
    lut.SetCurves(3, curves3);
    lut.SetCurves(4, curves4);
    lut.SetMatrixStage(cLUT::StageMatrix4, m4, o4);
    lut.SetCurves(2, outputs);
    // SetFlags replaces the whole mask, so the flags raised by the setters above are read back and
    // kept.
    lut.SetFlags(lut.Flags() | cLUT::StageLabV2ToV4 | cLUT::StageLabV4ToV2);
    ASSERT_TRUE(lut.IsValid());

    for (int n = 0; n < 200; ++n) {
        uint16_t v[3] = {uint16_t(dist(rng)), uint16_t(dist(rng)), uint16_t(dist(rng))};
        // The steps below change v in place, so the original input is saved first for the call to
        // Eval.
        const std::vector<uint16_t> in(v, v + 3);
        for (uint16_t& x : v)
            x = LabV2ToV4(x);
        MatrixStage(m1, sVector3Fixed(), v);
        for (int i = 0; i < 3; ++i)
            v[i] = inputs[i].Eval(v[i]);
        MatrixStage(m3, o3, v);
        for (int i = 0; i < 3; ++i)
            v[i] = curves3[i].Eval(v[i]);
        uint16_t w[3];
        // The expected value uses the LUT's own interpolation routine. This test is therefore
        // about where the grid stands among the stages, not about the interpolation arithmetic.
        lut.Interpolation()(v, w, lut.Grid().data(), lut.GridParams());
        for (int i = 0; i < 3; ++i)
            w[i] = curves4[i].Eval(w[i]);
        MatrixStage(m4, o4, w);
        for (int i = 0; i < 3; ++i)
            w[i] = LabV4ToV2(outputs[i].Eval(w[i]));
        ASSERT_EQ(Eval(lut, in), (std::vector<uint16_t>{w[0], w[1], w[2]})) << "case " << n;
    }
}

TEST(LUT, EvaluatorChoice)
{
    struct Case
    {
        uint32_t flags;
        cLUT::EvalFn general;
    };
    // The function named with each flag set is the reference for the results. The LUT may select a
    // faster routine, except for the plain grid, where the pointer itself is compared below.
    const Case cases[] = {
        {cLUT::StageGrid, cLUT::EvalGrid},
        {cLUT::StageGrid | cLUT::StageInputCurves, cLUT::EvalCurvesGrid},
        {cLUT::StageGrid | cLUT::StageOutputCurves, cLUT::EvalFull},
        {cLUT::StageInputCurves | cLUT::StageGrid | cLUT::StageOutputCurves, cLUT::EvalFull},
        {cLUT::StageInputCurves, cLUT::EvalFull},
        {cLUT::StageLabV2ToV4, cLUT::EvalIdentity},
        {0, cLUT::EvalIdentity},
    };
    // The channel counts with specialised routines and two without.
    const int counts[][2] = {{1, 1}, {1, 3}, {1, 4}, {3, 1}, {3, 3}, {3, 4}, {4, 1}, {4, 3}, {4, 4}, {5, 3}, {3, 6}};
    std::mt19937 rng(3u);
    std::uniform_int_distribution<int> dist(0, 65535);
    for (const auto& count : counts) {
        for (const Case& c : cases) {
            cLUT lut(5, count[0], count[1], true);
            for (size_t i = 0; i < lut.Grid().size(); ++i)
                lut.GridData()[i] = uint16_t(dist(rng));
            // Sixteen curves are more than the largest channel count used here, so the same array
            // can serve as either the input or the output set.
            std::vector<cToneCurve> curves(16, Gamma(64, 1.7f));
            lut.SetCurves(1, curves.data());
            lut.SetCurves(2, curves.data());
            // This comes after the curves because SetCurves raises its own stage flag; the mask of
            // the case has to replace those.
            lut.SetFlags(c.flags);
            ASSERT_TRUE(lut.IsValid()) << count[0] << " " << count[1] << " " << c.flags;
            if (c.general == cLUT::EvalGrid) {
                EXPECT_EQ(lut.Evaluator(), cLUT::EvalGrid);
            }
            // The specialised routine gives what the general one gives.
            for (int n = 0; n < 50; ++n) {
                std::vector<uint16_t> in(static_cast<size_t>(count[0]));
                for (uint16_t& v : in)
                    v = uint16_t(dist(rng));
                std::vector<uint16_t> expected(static_cast<size_t>(count[1]));
                // Calling the general routine directly bypasses the LUT's stored choice, so the
                // two results come from separate paths wherever a specialised routine was
                // selected.
                c.general(lut, in.data(), expected.data());
                ASSERT_EQ(Eval(lut, in), expected) << count[0] << " " << count[1] << " " << c.flags;
            }
        }
    }
}

TEST(LUT, GridFlagWithoutGridLeavesTheLUTUnusable)
{
    MessageCapture log;
    cLUT lut(0, 3, 3, false);
    lut.SetFlags(cLUT::StageGrid);
    EXPECT_FALSE(lut.IsValid());
    // A grid of an input count without interpolation routine.
    cLUT two(9, 2, 3, false);
    EXPECT_FALSE(two.IsValid());
    EXPECT_TRUE(log.logged("Unsupported restoration (2 channels)\n"));
    uint16_t out[3] = {1, 2, 3};
    const uint16_t in[2] = {0, 0};
    two.Eval(in, out);
    EXPECT_EQ(out[0], 1);
}

TEST(LUT, AllocGridRefusesWhatItCannotHold)
{
    cLUT lut(9, 3, 3, false);
    const size_t before = lut.Grid().size();
    // The refusals cover too many inputs, too many outputs, negative counts, and a size that does
    // not fit: 255 to the 8th power is about 1.79e19, just under 2 to the 64th, and the factor of
    // 16 outputs takes it over.
    for (auto args : {std::vector<int>{9, 17, 3}, {9, 3, 17}, {-1, 3, 3}, {255, 8, 16}, {9, -1, 3}}) {
        // The capture is created afresh for each case, so the count of one message applies to that
        // refusal alone.
        MessageCapture log;
        EXPECT_FALSE(lut.AllocGrid(args[0], args[1], args[2], false)) << args[0] << " " << args[1];
        EXPECT_EQ(log.count(), 1);
        EXPECT_EQ(lut.Grid().size(), before);
        EXPECT_EQ(lut.Inputs(), 3);
        EXPECT_TRUE(lut.IsValid());
    }
    // Growing keeps the old entries in front; zero points removes the grid.
    lut.GridData()[0] = 77;
    ASSERT_TRUE(lut.AllocGrid(17, 3, 3, false));
    EXPECT_EQ(lut.Grid().size(), size_t(17 * 17 * 17 * 3));
    EXPECT_EQ(lut.Grid()[0], 77);
    EXPECT_NE(lut.Flags() & cLUT::StageGrid, 0u);
    ASSERT_TRUE(lut.AllocGrid(0, 3, 3, false));
    EXPECT_TRUE(lut.Grid().empty());
    EXPECT_EQ(lut.Flags() & cLUT::StageGrid, 0u);
    EXPECT_TRUE(lut.IsValid());
}

TEST(LUT, SampleVisitsEveryNodeInStorageOrder)
{
    cLUT lut(17, 3, 3, false);
    struct Visits
    {
        std::vector<std::vector<uint16_t>> inputs;
    } visits;
    // The lambda captures nothing, as it must convert to a plain function pointer; the visit list
    // reaches it through the cargo.
    auto record = [](const uint16_t in[], uint16_t out[], void* cargo) -> int {
        static_cast<Visits*>(cargo)->inputs.push_back({in[0], in[1], in[2]});
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        return 1;
    };
    ASSERT_TRUE(lut.Sample(record, &visits, cLUT::SampleInspectOnly));
    ASSERT_EQ(visits.inputs.size(), 4913u);
    // The last channel changes fastest. With 17 points the node spacing is 65535/16, or 4095.94,
    // which rounds to 4096. The second channel takes its first step only after 17 nodes.
    EXPECT_EQ(visits.inputs[1], (std::vector<uint16_t>{0, 0, 4096}));
    EXPECT_EQ(visits.inputs[17], (std::vector<uint16_t>{0, 4096, 0}));
    EXPECT_EQ(visits.inputs.back(), (std::vector<uint16_t>{65535, 65535, 65535}));
    // Inspection only: the grid keeps its zeros.
    for (uint16_t v : lut.Grid())
        ASSERT_EQ(v, 0);

    ASSERT_TRUE(lut.Sample(IdentitySampler, &lut, 0));
    // Node 4912 is the last of 4913, and each node takes three entries, so this is the third
    // output at white.
    EXPECT_EQ(lut.Grid()[3 * 4912 + 2], 65535);
    EXPECT_EQ(lut.Grid()[3 * 1 + 2], 4096);
    // Steps of 1111 put the values mostly between nodes, so the interpolation is tested as well;
    // the tolerance of 1 is for its rounding.
    for (int v = 0; v <= 0xFFFF; v += 1111)
        EXPECT_NEAR(Eval(lut, {uint16_t(v), 300, uint16_t(0xFFFF - v)})[2], 0xFFFF - v, 1);
}

TEST(LUT, SampleStopsWhenTheSamplerSaysSo)
{
    cLUT lut(3, 1, 1, false);
    int calls = 0;
    auto stopAtThird = [](const uint16_t[], uint16_t out[], void* cargo) -> int {
        int& n = *static_cast<int*>(cargo);
        out[0] = uint16_t(1000 + n);
        return ++n < 3 ? 1 : 0;
    };
    EXPECT_FALSE(lut.Sample(stopAtThird, &calls, 0));
    EXPECT_EQ(calls, 3);
    // The third call writes 1002 and then returns 0. A node is stored only if its call returned
    // nonzero, so the first two values stay and the third entry keeps its 0.
    EXPECT_EQ(lut.Grid(), (std::vector<uint16_t>{1000, 1001, 0}));
}

TEST(LUT, SampleThroughCurvesRoundTrips)
{
    // The sampler sees values before the input curves and after the output curves, so a sampler
    // that copies its input builds an identity LUT whatever the curves are.
    cLUT lut(33, 3, 3, true);
    const cToneCurve in[3] = {Gamma(4096, 1.5f), Gamma(4096, 1.2f), Gamma(4096, 1.0f)};
    const cToneCurve out[3] = {Gamma(4096, 0.8f), Gamma(4096, 1.0f), Gamma(4096, 1.25f)};
    lut.SetCurves(1, in);
    lut.SetCurves(2, out);
    // Eval applies the curves on both sides of the grid, so sampling has to undo them: a node
    // position goes back through the input curve before the sampler sees it, and the sampler's
    // result goes back through the output curve before it is stored.
    ASSERT_TRUE(lut.Sample(IdentitySampler, &lut, cLUT::SampleInputCurves | cLUT::SampleOutputCurves));
    // The grid is linear between nodes while the curves are not: away from black the error is small.
    for (int v = 8192; v <= 0xFFFF; v += 4111) {
        const std::vector<uint16_t> o = Eval(lut, {uint16_t(v), uint16_t(v), uint16_t(v)});
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(o[size_t(j)], v, 300) << v << " " << j;
    }
}

TEST(LUT, OnePointGrid)
{
    // One point per axis leaves no interval to divide by or interpolate in. The single node is
    // presented as input 0 on each channel, and its values are the answer for any input.
    cLUT lut(1, 3, 2, false);
    ASSERT_EQ(lut.Grid().size(), 2u);
    std::vector<std::vector<uint16_t>> seen;
    auto sampler = [](const uint16_t in[], uint16_t out[], void* cargo) -> int {
        static_cast<std::vector<std::vector<uint16_t>>*>(cargo)->push_back({in[0], in[1], in[2]});
        out[0] = 111;
        out[1] = 222;
        return 1;
    };
    ASSERT_TRUE(lut.Sample(sampler, &seen, 0));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<uint16_t>{0, 0, 0}));
    for (uint16_t v : {uint16_t(0), uint16_t(0x8000), uint16_t(0xFFFF)})
        EXPECT_EQ(Eval(lut, {v, v, v}), (std::vector<uint16_t>{111, 222}));
}

TEST(LUT, SetNodeWritesOnlyExactNodes)
{
    cLUT sixteen(16, 1, 2, false);
    // Sixteen points are exactly 65535/15 = 4369 apart, and 34952 is 8 times that. The node has
    // index 8, and with two outputs its values start at entry 16.
    const uint16_t in = 34952;
    const uint16_t values[2] = {5, 6};
    sixteen.SetNode(&in, values, 2, 1);
    EXPECT_EQ(sixteen.Grid()[16], 5);
    EXPECT_EQ(sixteen.Grid()[17], 6);

    cLUT seventeen(17, 1, 2, false);
    // The middle node of 17 lies at 32767.5, which no 16-bit value can hit, so 0x8000 is not an
    // exact node and the grid stays empty. The top value is exact and is node 16, entry 32.
    const uint16_t middle = 0x8000;
    seventeen.SetNode(&middle, values, 2, 1);
    for (uint16_t v : seventeen.Grid())
        EXPECT_EQ(v, 0);
    const uint16_t top = 0xFFFF;
    seventeen.SetNode(&top, values, 2, 1);
    EXPECT_EQ(seventeen.Grid()[32], 5);

    // With input curves the node of an input is unknown: nothing is written.
    const cToneCurve curve = Gamma(16, 2.0f);
    sixteen.SetCurves(1, &curve);
    const uint16_t zero = 0;
    sixteen.SetNode(&zero, values, 2, 1);
    // Input 0 would have matched node 0 and stored 5 there if no curves were set.
    EXPECT_EQ(sixteen.Grid()[0], 0);

    // More values than the node holds are cut to the output count.
    cLUT three(2, 3, 3, false);
    const uint16_t corner[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    const uint16_t many[5] = {1, 2, 3, 4, 5};
    // The corner is node 7 of 8, the last one, so its values fill entries 21 to 23. Writing all
    // five would run two entries past the end of the grid.
    three.SetNode(corner, many, 5, 3);
    EXPECT_EQ(three.Grid()[21], 1);
    EXPECT_EQ(three.Grid()[23], 3);
}

TEST(LUT, EvalReverseFindsTheDeviceValues)
{
    // A LUT whose outputs are its inputs read as version 2 Lab: the reverse search must land on
    // the encoded target.
    cLUT lut(17, 3, 3, false);
    ASSERT_TRUE(lut.Sample(IdentitySampler, &lut, 0));
    struct Case
    {
        sCIELab target;
        bool hinted;
    };
    for (const Case& c : {Case{{50, 10, -20}, false}, Case{{80, -40, 60}, true}, Case{{20, 0, 0}, false}}) {
        uint16_t target[4];
        EncodeLab(c.target, target);
        target[3] = 0;
        // The fourth value differs from the target's, so a result that picked up the hint's fourth
        // channel would fail the check for 0 below.
        const uint16_t hint[4] = {target[0], target[1], target[2], 1};
        uint16_t result[4] = {};
        const float error = lut.EvalReverse(target, result, c.hinted ? hint : nullptr);
        EXPECT_LT(error, 0.05f) << c.target.L;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(result[i], target[i], 20) << c.target.L << " " << i;
        EXPECT_EQ(result[3], 0);
    }

    // With four inputs K is carried through from the target.
    cLUT cmyk(5, 4, 3, false);
    // The sampler copies only the first three inputs to the three outputs, so K has no influence
    // on the colour and a search could not recover it. It can only come from the target.
    ASSERT_TRUE(cmyk.Sample(IdentitySampler, &cmyk, 0));
    uint16_t target[4];
    EncodeLab(sCIELab{60, 5, 5}, target);
    target[3] = 1234;
    uint16_t result[4] = {};
    cmyk.EvalReverse(target, result, nullptr);
    EXPECT_EQ(result[3], 1234);
}

TEST(LUT, CopiesAreDeepAndSwapExchanges)
{
    cLUT a(5, 3, 3, false);
    const cToneCurve curves[3] = {Gamma(64, 2.0f), Gamma(64, 2.0f), Gamma(64, 2.0f)};
    a.SetCurves(1, curves);
    a.GridData()[0] = 42;
    cLUT b(a);
    b.GridData()[0] = 43;
    EXPECT_EQ(a.Grid()[0], 42);
    EXPECT_EQ(b.Curves(1)[2].EntryCount(), 64);
    EXPECT_TRUE(b.IsValid());

    cLUT c(9, 1, 4, true);
    // The evaluator is noted before the swap, because it has to move along with the grid and
    // curves it was selected for.
    const cLUT::EvalFn aEval = a.Evaluator();
    a.swap(c);
    EXPECT_EQ(a.Inputs(), 1);
    EXPECT_EQ(a.Grid().size(), 9u * 4u);
    EXPECT_EQ(c.Inputs(), 3);
    EXPECT_EQ(c.Grid()[0], 42);
    EXPECT_EQ(c.Evaluator(), aEval);
    EXPECT_EQ(c.CurveEntries(1), 64);
}

// A copy holds the original's grid memory until one of them writes (a profile's intents read once
// share one grid); then the writer has a grid of its own, whichever way it writes.
TEST(LUT, CopiesShareTheirGridUntilOneWrites)
{
    cLUT a(5, 3, 3, false);
    a.GridData()[0] = 42;
    const cLUT b(a);
    cLUT c(a);
    // Comparing addresses, not contents, is what proves sharing; equal values would also be found
    // in a separate copy.
    EXPECT_EQ(b.Grid().data(), a.Grid().data());
    EXPECT_EQ(c.Grid().data(), a.Grid().data());
    ASSERT_TRUE(c.Sample(&IdentitySampler, &c, 0));
    EXPECT_NE(c.Grid().data(), a.Grid().data());
    EXPECT_EQ(a.Grid()[0], 42);
    // b is checked as well, since a write through c must not reach either of the other two
    // holders.
    EXPECT_EQ(b.Grid(), a.Grid());

    cLUT d(a);
    const uint16_t node[3] = {0, 0, 0}, value[3] = {7, 8, 9};
    d.SetNode(node, value, 3, 3);
    EXPECT_EQ(d.Grid()[0], 7);
    EXPECT_EQ(a.Grid()[0], 42);
    // Looking without writing keeps the grid shared.
    cLUT e(a);
    ASSERT_TRUE(e.Sample(&IdentitySampler, &e, cLUT::SampleInspectOnly));
    EXPECT_EQ(e.Grid().data(), a.Grid().data());
    // The last holder writes in place.
    cLUT f(3, 1, 1, false);
    const uint16_t* before = f.Grid().data();
    cLUT g(f);
    // Assigning an empty LUT releases f's hold on the grid, leaving g as the only holder. Its
    // write then needs no copy and the address stays the same.
    f = cLUT();
    g.GridData()[1] = 5;
    EXPECT_EQ(g.Grid().data(), before);
    EXPECT_EQ(g.Grid()[1], 5);
}

TEST(LUT, SetTetrahedralSwitchesOnlyTheInterpolation)
{
    cLUT lut(9, 3, 3, false);
    EXPECT_EQ(lut.Interpolation(), Trilinear16);
    const cLUT::EvalFn eval = lut.Evaluator();
    lut.SetTetrahedral(true);
    EXPECT_EQ(lut.Interpolation(), Tetrahedral16);
    EXPECT_EQ(lut.Evaluator(), eval);
    lut.SetTetrahedral(false);
    EXPECT_EQ(lut.Interpolation(), Trilinear16);
}

TEST(LUT, CurveSetsOfMixedLengthsAreBroughtToOneLength)
{
    // A set is evaluated with the first curve's domain; a shorter curve would be read past its end.
    cLUT lut(0, 3, 3, false);
    const cToneCurve curves[3] = {Gamma(4096, 2.2f), Gamma(256, 2.2f), TableCurve({0, 65535})};
    lut.SetCurves(1, curves);
    EXPECT_EQ(lut.CurveEntries(1), 4096);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lut.Curves(1)[i].EntryCount(), 4096);
    const std::vector<uint16_t> out = Eval(lut, {0x8000, 0x8000, 0x8000});
    EXPECT_NEAR(out[0], out[1], 8);
    // The two-entry curve is a straight line, so stretching it to 4096 entries must not bend it:
    // the middle value stays within 1.
    EXPECT_NEAR(out[2], 0x8000, 1);
}

TEST(LUT, TakenCurvesMakeTheLUTThatCopiedCurvesMake)
{
    // The profile reader moves its fresh tables into the LUT: the same curves, brought to one
    // length, as a copy would store, and the same results.
    for (const int which : {1, 2, 3, 4}) {
        SCOPED_TRACE(which);
        const cToneCurve given[3] = {Gamma(1024, 2.2f), Gamma(256, 1.8f), TableCurve({0, 65535})};
        cLUT copied(0, 3, 3, false), taken(0, 3, 3, false);
        copied.SetCurves(which, given);
        // Taking may empty the curves it is given, so it works on copies and the originals remain
        // for comparison.
        cToneCurve moved[3] = {given[0], given[1], given[2]};
        taken.TakeCurves(which, moved);
        EXPECT_EQ(taken.CurveEntries(which), copied.CurveEntries(which));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(taken.Curves(which)[i].Table(), copied.Curves(which)[i].Table()) << i;
        EXPECT_EQ(taken.Flags(), copied.Flags());
        for (const uint16_t v : {uint16_t(0), uint16_t(0x1234), uint16_t(0x8000), uint16_t(0xFFFF)})
            EXPECT_EQ(Eval(taken, {v, uint16_t(v / 2), uint16_t(0xFFFF - v)}),
                Eval(copied, {v, uint16_t(v / 2), uint16_t(0xFFFF - v)}));
    }
}

// Input curves, a tetrahedral grid and output curves of three channels, stage by stage with the
// scalar grid routine: what the LUT's one-step evaluation of them must give.
std::vector<uint16_t> ThreeStages(const cLUT& lut, const std::vector<uint16_t>& in)
{
    uint16_t v[3], w[3];
    // Each curve is evaluated with its own domain here, so this reference does not depend on the
    // curves of a set having equal lengths.
    for (int i = 0; i < 3; ++i)
        v[i] = EvalCurve16(in[size_t(i)], lut.Curves(1)[i].Data(), lut.Curves(1)[i].Domain());
    Tetrahedral16Scalar(v, w, lut.Grid().data(), lut.GridParams());
    std::vector<uint16_t> out(3);
    for (int i = 0; i < 3; ++i)
        out[size_t(i)] = EvalCurve16(w[i], lut.Curves(2)[i].Data(), lut.Curves(2)[i].Domain());
    return out;
}

TEST(LUT, ThreeChannelCurvesGridCurvesMatchTheirStages)
{
    // Every 16-bit value on each channel, widened 8-bit triples (looked up from their cells) and
    // mixed ones, over curve lengths down to two entries and grids down to two points; the
    // channels' curves differ so that a mixed-up channel shows.
    const struct
    {
        int points, inEntries, outEntries;
    } cases[] = {{17, 4096, 4096}, {33, 256, 2}, {2, 2, 256}, {9, 17, 4096}};
    std::mt19937 rng(7u);
    std::uniform_int_distribution<int> word(0, 65535), byte(0, 255);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " points, curves of " << c.inEntries << " and " << c.outEntries);
        // The last argument selects tetrahedral interpolation, which the reference stages use.
        cLUT lut(c.points, 3, 3, true);
        for (size_t i = 0; i < lut.Grid().size(); ++i)
            lut.GridData()[i] = uint16_t(word(rng));
        const cToneCurve inCurves[3] = {Gamma(c.inEntries, 1.8f), Gamma(c.inEntries, 0.45f), Gamma(c.inEntries, 2.6f)};
        const cToneCurve outCurves[3]
            = {Gamma(c.outEntries, 0.7f), Gamma(c.outEntries, 2.2f), Gamma(c.outEntries, 1.3f)};
        lut.SetCurves(1, inCurves);
        lut.SetCurves(2, outCurves);
        std::vector<std::vector<uint16_t>> inputs;
        // The second channel runs downwards, and the third is multiplied by 7 and wraps at 65536.
        // As 7 is odd, that product also takes each 16-bit value exactly once.
        for (uint32_t x = 0; x < 0x10000; ++x)
            inputs.push_back({uint16_t(x), uint16_t(0xFFFF - x), uint16_t(x * 7)});
        // Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212.
        for (int n = 0; n < 3000; ++n)
            inputs.push_back({uint16_t(byte(rng) * 257), uint16_t(byte(rng) * 257), uint16_t(byte(rng) * 257)});
        for (int n = 0; n < 3000; ++n)
            inputs.push_back({uint16_t(word(rng)), uint16_t(word(rng)), uint16_t(word(rng))});
        for (const auto& in : inputs)
            ASSERT_EQ(Eval(lut, in), ThreeStages(lut, in)) << in[0] << " " << in[1] << " " << in[2];
    }
}

TEST(LUT, ThreeChannelCurvesGridCurvesFollowASwitchToTrilinear)
{
    cLUT lut(5, 3, 3, true);
    std::mt19937 rng(8u);
    std::uniform_int_distribution<int> word(0, 65535);
    for (size_t i = 0; i < lut.Grid().size(); ++i)
        lut.GridData()[i] = uint16_t(word(rng));
    const cToneCurve curves[3] = {Gamma(64, 1.7f), Gamma(64, 1.7f), Gamma(64, 1.7f)};
    lut.SetCurves(1, curves);
    lut.SetCurves(2, curves);
    // The switch comes after the curves and the grid are in place, so whatever the LUT had settled
    // on for tetrahedral use must follow the change.
    lut.SetTetrahedral(false);
    for (int n = 0; n < 200; ++n) {
        // The middle channel holds widened bytes and the outer ones arbitrary words, so inputs of
        // both kinds meet in one triple.
        const std::vector<uint16_t> in = {uint16_t(word(rng)), uint16_t(257 * (n & 255)), uint16_t(word(rng))};
        std::vector<uint16_t> expected(3);
        // EvalFull runs the stages generally with the current interpolation routine, which makes
        // it the reference for the trilinear result.
        cLUT::EvalFull(lut, in.data(), expected.data());
        ASSERT_EQ(Eval(lut, in), expected) << n;
    }
}
