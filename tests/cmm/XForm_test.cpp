// Transform construction: refusals, the choice of stages and evaluators, grid sizes, white fix-up,
// proofing and gamut checks, black preservation.

#include "TransformTestSupport.h"
#include "support/MessageCapture.h"

#include "cmm/AlarmColor.h"
#include "cmm/Interpolation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

using namespace XFormTest;
using Vemar::Testing::MessageCapture;

namespace {

// Checks what cXForm decides while it is constructed and what the result does to a few telling
// pixels. Refused arguments must leave IsValid false, with the expected text in MessageCapture.
// Accepted ones are examined through the chosen evaluator, the curve flags and the grid size, and
// by converting colours such as white, pure black or a colour the proof cannot print. Alarm codes,
// adaptation state and black preservation strategy are process-wide, so tests that change them set
// them back at the end; other tests depend on that.
constexpr cColorFormat RGB8 = ColorFormat::Make(ColorSpace::RGB, 3, 1);
constexpr cColorFormat RGB16 = ColorFormat::Make(ColorSpace::RGB, 3, 2);
constexpr cColorFormat CMYK16 = FMT_CMYK_16;
constexpr cColorFormat Gray16 = ColorFormat::Make(ColorSpace::Gray, 1, 2);

} // namespace

// --- refusals ---

TEST(XFormRefusals, IntentsOutsideTheFourAreRefused)
{
    // Each row has one bad value beside a valid 1, so the refusal can come only from that value.
    // The proofing intent is checked even though no proofing profile is passed.
    const struct
    {
        int intent, proofingIntent;
    } cases[] = {{4, 1}, {-1, 1}, {1, 4}, {1, -2}};
    for (const auto& c : cases) {
        // A fresh capture per case, so a message from an earlier row cannot satisfy this one.
        MessageCapture log;
        const cXForm x(SRGB().get(), RGB8, SRGB().get(), RGB8, c.intent, 0, nullptr, c.proofingIntent);
        EXPECT_FALSE(x.IsValid());
        EXPECT_TRUE(log.logged(QStringLiteral("CreateTransform: intent mismatch\n")));
    }
}

TEST(XFormRefusals, ArgumentsAndWordsThatDoNotFitGiveAnInvalidTransformAndAMessage)
{
    ASSERT_TRUE(CMYKProfile());
    // A copy of sRGB with only the device class changed, so the class alone is what makes the
    // transform treat it as named colour.
    cProfile::ptr_t named(new cProfile(*SRGB()));
    named->SetDeviceClass(MakeSignature("nmcl"));
    // Each row is wrong in one place and must give exactly its own message. The channel-count rows
    // use colour space code 0, which passes the colour space check and so lets the count be
    // reached.
    const struct
    {
        const char* name;
        const cProfile* in;
        cColorFormat inFmt;
        const cProfile* out;
        cColorFormat outFmt;
        const char* message;
    } cases[] = {
        {"no input", nullptr, RGB8, SRGB().get(), RGB8, "Input profile cannot be NULL!\n"},
        {"no output", SRGB().get(), RGB8, nullptr, RGB8, "Output profile cannot be NULL!\n"},
        {"RGB word, CMYK profile", CMYKProfile().get(), RGB8, SRGB().get(), RGB8,
            "Input profile is operating on wrong colorspace\n"},
        {"CMYK word, RGB output", SRGB().get(), RGB8, SRGB().get(), CMYK16,
            "Output profile is operating on wrong colorspace\n"},
        {"3 channels, CMYK profile", CMYKProfile().get(), ColorFormat::Make(0, 3, 1), SRGB().get(), RGB8,
            "Input format has 3 colour channels, its colour space has 4\n"},
        {"4 channels, RGB output", SRGB().get(), RGB8, SRGB().get(), ColorFormat::Make(0, 4, 1),
            "Output format has 4 colour channels, its colour space has 3\n"},
        {"3 bytes a sample", SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 3), SRGB().get(), RGB8,
            "Unsupported bytes size: 3\n"},
        {"named colour input", named.get(), RGB8, SRGB().get(), RGB8, "Named color needs FMT_NAMED_COLOR_INDEX\n"},
        {"named colour output", SRGB().get(), RGB8, named.get(), RGB8,
            "Named color profiles are not supported as output\n"},
    };
    for (const auto& c : cases) {
        MessageCapture log;
        const cXForm x(c.in, c.inFmt, c.out, c.outFmt, 1, 0);
        EXPECT_FALSE(x.IsValid()) << c.name;
        EXPECT_TRUE(log.logged(QString::fromLatin1(c.message))) << c.name << ": " << log.all();
    }
    // A named-colour input with its index word is accepted and silently left untransformed.
    MessageCapture log;
    const cXForm x(named.get(), FMT_NAMED_COLOR_INDEX, SRGB().get(), RGB8, 1, 0);
    EXPECT_FALSE(x.IsValid());
    // An empty log tells this case from the refusals above, which are also invalid but report why.
    EXPECT_EQ(log.count(), 0);
}

TEST(XFormRefusals, ColourSpaceCodeZeroIsAccepted)
{
    ASSERT_TRUE(CMYKProfile());
    MessageCapture log;
    // Code 0 names no colour space, so only the channel counts have to fit: 4 for the CMYK profile
    // and 3 for sRGB.
    const cXForm x(CMYKProfile().get(), ColorFormat::Make(0, 4, 1), SRGB().get(), ColorFormat::Make(0, 3, 1), 1, 0);
    EXPECT_TRUE(x.IsValid());
    EXPECT_EQ(log.count(), 0) << log.all();
}

TEST(XFormRefusals, IntentSupportWithAnUnknownDirection)
{
    MessageCapture log;
    // The second argument is the direction. 3 is unknown, so the answer is false with a message,
    // while 0 and 1 below are accepted.
    EXPECT_FALSE(SRGB()->IsIntentSupported(1, 3));
    EXPECT_TRUE(log.logged(QStringLiteral("Unexpected direction (3)\n")));
    EXPECT_TRUE(SRGB()->IsIntentSupported(0, 0));
    EXPECT_TRUE(CMYKProfile()->IsIntentSupported(1, 1));
}

// --- stages and evaluators ---

TEST(XFormStages, TwoMatrixShapersAreJoined)
{
    const cXForm pipeline(SRGB().get(), RGB16, SRGB().get(), RGB16, 0, XFormFlag::NoPrecalculation);
    ASSERT_TRUE(pipeline.IsValid());
    // Comparing member function pointers shows which evaluator the constructor picked, without
    // relying on the converted values.
    EXPECT_EQ(pipeline.Evaluator(), &cXForm::EvalJointShaper16);
    // Equal profiles: identity matrix, both curve sets kept.
    EXPECT_EQ(pipeline.JointShaper().flags, 24u + 4u + 2u);
    // The same pair without NoPrecalculation is sampled into a grid, so the joint shaper is not
    // the evaluator.
    const cXForm precalc(SRGB().get(), RGB16, SRGB().get(), RGB16, 0, 0);
    EXPECT_EQ(precalc.Evaluator(), &cXForm::EvalPrecalcTetrahedral16);
    // Black point compensation keeps the two shapers from being joined, and the general pipeline
    // evaluator is chosen instead.
    const cXForm bpc(SRGB().get(), RGB16, SRGB().get(), RGB16, 0,
        XFormFlag::NoPrecalculation | XFormFlag::BlackPointCompensation);
    EXPECT_EQ(bpc.Evaluator(), &cXForm::EvalPipeline16);
    // The joint stage converts sRGB to itself within a unit or two.
    for (int v = 0; v <= 65535; v += 4369) {
        const uint16_t in[3] = {uint16_t(v), uint16_t(65535 - v), uint16_t(v / 2)};
        uint16_t out[3];
        Convert(pipeline, in, out);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], in[i], 16) << v;
    }
}

TEST(XFormStages, TagChoicesFallBackAsDescribed)
{
    // One capture spans the whole test, so the count at the end shows that both fallbacks happened
    // without a message.
    MessageCapture log;
    // Intent 2 with a profile that has A2B0 only (the Lab identity) uses A2B0.
    const cXForm lab(LabD50().get(), FMT_LAB_16, SRGB().get(), RGB16, 2, 0);
    EXPECT_TRUE(lab.IsValid());
    // An abstract output profile with only A2B0 uses it for intent 1.
    const cProfile::ptr_t abstract = MakeBCHSWProfile(10.0f, 1.0f, 0.0f, 0.0f, 5000, 5000);
    ASSERT_TRUE(abstract);
    // Lab on both sides leaves the abstract profile's brightness change as the effect to be seen
    // in the output.
    const cXForm toAbstract(LabD50().get(), FMT_LAB_16, abstract.get(), FMT_LAB_16, 1, XFormFlag::NoPrecalculation);
    ASSERT_TRUE(toAbstract.IsValid());
    // With L of 100 encoded as 0xFF00, 0x8000 is L of about 50.2, and it is also the neutral value
    // of a and b.
    const uint16_t mid[3] = {0x8000, 0x8000, 0x8000};
    uint16_t out[3];
    Convert(toAbstract, mid, out);
    // Ten units of L are 6528 codes in this encoding. The check asks only for more than 2048,
    // about 3 units, so it proves the direction and not the exact amount.
    EXPECT_GT(out[0], 0x8000 + 0x800); // brightness +10
    EXPECT_EQ(log.count(), 0) << log.all();
}

TEST(XFormStages, RecreateKeepsTheHandleAndTakesTheNewProfiles)
{
    cXForm::ptr_t x(new cXForm(SRGB().get(), RGB16, SRGB().get(), RGB16, 1, 0));
    cXForm* object = x.get();
    const uint16_t red[3] = {0xFFFF, 0, 0};
    uint16_t before[4] = {}, after[4] = {};
    // Converting once first means Recreate is tried on a transform that has already been used.
    Convert(*x, red, before);
    x->Recreate(SRGB().get(), RGB16, CMYKProfile().get(), CMYK16, 1, 0);
    EXPECT_EQ(x.get(), object);
    ASSERT_TRUE(x->IsValid());
    Convert(*x, red, after);
    // The output grows from three channels to four, which is why the buffers have room for four
    // values.
    EXPECT_EQ(x->OutputFormat(), CMYK16);
    EXPECT_LT(after[0], 0x2000); // no cyan in red
    EXPECT_GT(after[1], 0xC000); // much magenta
}

TEST(XFormStages, CopyEvaluatesLikeTheOriginal)
{
    const cXForm x(SRGB().get(), RGB16, CMYKProfile().get(), CMYK16, 1, 0);
    // Both objects stay alive and are used in turn, so the copy has to work beside its source.
    const cXForm copy(x);
    const uint16_t in[3] = {1000, 30000, 50000};
    uint16_t a[4], b[4];
    Convert(x, in, a);
    Convert(copy, in, b);
    // Compares bytes with no tolerance: the copy must give identical codes, not merely close ones.
    EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));
}

TEST(XFormPrecalculation, GridSizesFollowTheSpaceAndTheResolutionFlags)
{
    // Expected grid points per input space. LowResolution leaves gray at 33, and when both flags
    // are set the high resolution wins, so the last two rows are equal.
    const struct
    {
        uint32_t flags;
        int rgb, cmyk, gray, six;
    } cases[] = {
        {0, 33, 17, 33, 7},
        {XFormFlag::LowResolution, 17, 17, 33, 6},
        {XFormFlag::HighResolution, 49, 23, 49, 7},
        {XFormFlag::HighResolution | XFormFlag::LowResolution, 49, 23, 49, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GridPointsForColorSpace(MakeSignature("RGB "), c.flags), c.rgb);
        EXPECT_EQ(GridPointsForColorSpace(MakeSignature("CMYK"), c.flags), c.cmyk);
        EXPECT_EQ(GridPointsForColorSpace(MakeSignature("GRAY"), c.flags), c.gray);
        EXPECT_EQ(GridPointsForColorSpace(MakeSignature("6CLR"), c.flags), c.six);
        // The RGB to CMYK transform must have the RGB size and the CMYK to RGB one below the CMYK
        // size, which shows that the input space decides. The six-colour size is checked through
        // the function only.
        const cXForm rgb(SRGB().get(), RGB16, CMYKProfile().get(), CMYK16, 1, c.flags);
        EXPECT_EQ(rgb.PrecalculatedLUT().GridPoints(), c.rgb);
        const cXForm cmyk(CMYKProfile().get(), CMYK16, SRGB().get(), RGB16, 1, c.flags);
        EXPECT_EQ(cmyk.PrecalculatedLUT().GridPoints(), c.cmyk);
        const cXForm gray(Gray22().get(), Gray16, Gray22().get(), Gray16, 1, c.flags);
        EXPECT_EQ(gray.PrecalculatedLUT().GridPoints(), c.gray);
    }
}

TEST(XFormPrecalculation, PrelinearisationCurvesOnlyWhereTheGreyResponseBends)
{
    // The two curve sets differ only in their exponent, 1.0 here and 2.2 below. Both profiles
    // share white point and primaries, so a bend in the grey response can come only from the
    // curves.
    cToneCurve linear[3];
    const float one = 1.0f;
    linear[0].BuildParametric(256, 1, &one);
    linear[1] = linear[2] = linear[0];
    cToneCurve gamma22[3];
    const float g = 2.2f;
    gamma22[0].BuildParametric(256, 1, &g);
    gamma22[1] = gamma22[2] = gamma22[0];
    const sCIExyY d50 = xyYFromXYZ(D50XYZ);
    const sCIExyY primaries[3] = {{0.64f, 0.33f, 1.0f}, {0.30f, 0.60f, 1.0f}, {0.15f, 0.06f, 1.0f}};
    const cProfile::ptr_t lin = MakeRGBProfile(&d50, primaries, linear);
    const cProfile::ptr_t gam = MakeRGBProfile(&d50, primaries, gamma22);
    // From gamma 2.2 to linear, an input of 0.5 should come out near 0.22, a clear bend, so input
    // curves are added before the grid.
    const cXForm bends(gam.get(), RGB16, lin.get(), RGB16, 1, 0);
    EXPECT_TRUE(bends.PrecalculatedLUT().Flags() & cLUT::StageInputCurves);
    // With input curves the evaluator is EvalPrecalc16 rather than the tetrahedral one chosen for
    // sRGB to sRGB above.
    EXPECT_EQ(bends.Evaluator(), &cXForm::EvalPrecalc16);
    // The same bending pair, with the flag now suppressing the curves.
    const cXForm none(gam.get(), RGB16, lin.get(), RGB16, 1, XFormFlag::NoPrelinearization);
    EXPECT_FALSE(none.PrecalculatedLUT().Flags() & cLUT::StageInputCurves);
    // Equal curves on both sides cancel out, the grey response is straight and no curves are
    // added.
    const cXForm equal(gam.get(), RGB16, gam.get(), RGB16, 1, 0);
    EXPECT_FALSE(equal.PrecalculatedLUT().Flags() & cLUT::StageInputCurves);
    // RGB to Gray: one output cannot give three input curves; the transform has none and works.
    const cXForm toGray(SRGB().get(), RGB16, Gray22().get(), Gray16, 1, 0);
    ASSERT_TRUE(toGray.IsValid());
    EXPECT_FALSE(toGray.PrecalculatedLUT().Flags() & cLUT::StageInputCurves);
    const uint16_t white[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    uint16_t gray = 0;
    Convert(toGray, white, &gray);
    // White may lose at most 15 codes of 65535.
    EXPECT_GE(gray, 0xFFF0);
}

TEST(XFormPrecalculation, WhiteFixupMakesPaperWhiteExact)
{
    const cXForm x(SRGB().get(), RGB16, CMYKProfile().get(), CMYK16, 0, 0);
    const uint16_t white[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    // Starts at 1 in each channel, so the zeros expected below must have been written by the
    // transform.
    uint16_t out[4] = {1, 1, 1, 1};
    Convert(x, white, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    // Intent 3 here, where the one above uses 0. FixWhiteMisalignment must report that it changed
    // nothing.
    cXForm fixed(SRGB().get(), RGB16, CMYKProfile().get(), CMYK16, 3, 0);
    EXPECT_FALSE(fixed.FixWhiteMisalignment()); // absolute colorimetric keeps the paper's own white
    const cXForm unfixed(SRGB().get(), RGB16, CMYKProfile().get(), CMYK16, 0, XFormFlag::NoWhiteFixup);
    EXPECT_TRUE(unfixed.IsValid());
}

// --- proofing and gamut checks ---

TEST(XFormProofing, GamutCheckMarksColoursTheProofCannotPrint)
{
    // Magenta, a colour that neither test pixel has, so an alarm in the output cannot be taken for
    // a converted colour.
    SetAlarmCodes(255, 0, 255);
    for (uint32_t flags : {uint32_t(XFormFlag::GamutCheck | XFormFlag::NoPrecalculation), uint32_t(XFormFlag::GamutCheck)}) {
        // With sRGB on both sides a printable colour should come back nearly unchanged; the CMYK
        // profile serves only to decide what can be printed.
        const cXForm x(SRGB().get(), RGB16, SRGB().get(), RGB16, 1, flags, CMYKProfile().get(), 1);
        ASSERT_TRUE(x.IsValid()) << flags;
        const uint16_t blue[3] = {0, 0, 0xFFFF};
        const uint16_t gray[3] = {0x8000, 0x8000, 0x8000};
        uint16_t out[4] = {};
        Convert(x, blue, out);
        // The 8-bit alarm code 255 appears as 255 * 257 = 0xFFFF in the 16-bit output.
        EXPECT_EQ(out[0], 0xFFFF) << flags;
        EXPECT_EQ(out[1], 0) << flags;
        EXPECT_EQ(out[2], 0xFFFF) << flags;
        Convert(x, gray, out);
        // Mid-gray is printable and must keep its value within 1024 codes, about four 8-bit
        // levels, instead of turning into the alarm colour.
        EXPECT_NEAR(out[0], 0x8000, 0x400) << flags;
        EXPECT_NEAR(out[1], 0x8000, 0x400) << flags;
    }
    // The alarm colour is shared by the whole process, so it is set back for the tests that
    // follow.
    SetAlarmCodes(0x8F, 0x8F, 0x8F);
}

TEST(XFormProofing, SoftProofShowsThePrintedColours)
{
    // sRGB -> sRGB previewed through the CMYK profile equals sRGB -> CMYK -> sRGB.
    const cXForm proof(SRGB().get(), RGB16, SRGB().get(), RGB16, 1, XFormFlag::SoftProofing, CMYKProfile().get(), 1);
    // The separate path goes through 16-bit CMYK with two grids, one for each step, while the
    // proof does the work in a single transform.
    const cXForm toCMYK(SRGB().get(), RGB16, CMYKProfile().get(), CMYK16, 1, 0);
    const cXForm back(CMYKProfile().get(), CMYK16, SRGB().get(), RGB16, 1, 0);
    const cXForm toLab(SRGB().get(), RGB16, LabD50().get(), FMT_LAB_FLOAT, 1, 0);
    ASSERT_TRUE(proof.IsValid() && toCMYK.IsValid() && back.IsValid());
    // A fixed seed, so the 300 colours and the printed figures are repeatable.
    std::mt19937 rng(14);
    Stats s;
    for (int i = 0; i < 300; ++i) {
        const uint16_t in[3] = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
        uint16_t a[3], cmyk[4], b[3];
        Convert(proof, in, a);
        Convert(toCMYK, in, cmyk);
        Convert(back, cmyk, b);
        float la[3], lb[3];
        Convert(toLab, a, la);
        // Both results pass through the same Lab transform, so they are compared on equal terms.
        Convert(toLab, b, lb);
        s.Add(DE00(sCIELab{la[0], la[1], la[2]}, sCIELab{lb[0], lb[1], lb[2]}));
    }
    std::printf("[ accuracy ] soft proof vs two transforms: mean dE00 %.3f max %.3f\n", s.mean, s.max);
    // The two paths interpolate in different grids, so they agree closely but not exactly; the
    // limits leave room for that.
    EXPECT_LT(s.mean, 1.0);
    EXPECT_LT(s.max, 4.0);
}

// --- black preservation ---

TEST(XFormBlackPreservation, PureBlackStaysPureBlack)
{
    for (int strategy : {0, 1}) {
        // Set before the transform is constructed, so that each strategy gets a transform of its
        // own.
        SetBlackPreservationStrategy(strategy);
        const cXForm x(CMYKProfile().get(), CMYK16, CMYKProfile().get(), CMYK16, 0, XFormFlag::PreserveBlack);
        ASSERT_TRUE(x.IsValid());
        // 0xFFFF / 16 is 4095 in integer division, so k takes 17 values from 0 to 65520.
        for (int k = 0; k <= 0xFFFF; k += 0xFFFF / 16) {
            const uint16_t in[4] = {0, 0, 0, uint16_t(k)};
            uint16_t out[4];
            Convert(x, in, out);
            // C, M and Y must be exactly 0, because even a trace of colour ink would mean the
            // black is no longer pure. Only K has a tolerance.
            EXPECT_EQ(out[0], 0) << k;
            EXPECT_EQ(out[1], 0) << k;
            EXPECT_EQ(out[2], 0) << k;
            EXPECT_NEAR(out[3], k, 0x500) << k; // the same profile on both sides: K maps to itself
        }
    }
    // Back to strategy 0, which the settings test below expects to find.
    SetBlackPreservationStrategy(0);
    // Without the flag, K-only black is rebuilt from all four inks.
    const cXForm plain(CMYKProfile().get(), CMYK16, CMYKProfile().get(), CMYK16, 0, 0);
    const uint16_t k[4] = {0, 0, 0, 0xC000};
    uint16_t out[4];
    Convert(plain, k, out);
    // Any one of the three inks being above zero is enough; the uint16_t values are added as int,
    // so the sum cannot wrap.
    EXPECT_GT(out[0] + out[1] + out[2], 0);
}

// --- process-wide settings and colour-space tables ---

TEST(XFormSettings, AlarmCodesAdaptationStateAndStrategy)
{
    SetAlarmCodes(255, 128, 0);
    int r, g, b;
    GetAlarmCodes(r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(b, 0);
    // The codes are kept widened to 16 bits: 128 * 257 = 32896, or 0x8080.
    EXPECT_EQ(AlarmCodes()[1], 128 * 257);
    // Packed as alpha, red, green, blue: FF for opaque, then FF, 80 and 00 for 255, 128 and 0.
    EXPECT_EQ(GetAlarmColor(), 0xFFFF8000u);
    EXPECT_EQ(GetAlarmQColor(), QColor(255, 128, 0, 255));
    SetAlarmCodes(0x8F, 0x8F, 0x8F);
    // The setter returns the previous value, so this also requires that the state was still 0 when
    // the test began.
    EXPECT_EQ(SetAdaptationState(0.5f), 0.0f);
    EXPECT_EQ(SetAdaptationState(-1.0f), 0.5f); // negative: unchanged
    EXPECT_EQ(AdaptationState(), 0.5f);
    // Puts the shared state back to the 0 it started from.
    SetAdaptationState(0.0f);
    // This setter also returns the previous strategy: first the 0 left by other tests, then the 1
    // set here, and the second call restores 0.
    EXPECT_EQ(SetBlackPreservationStrategy(1), 0);
    EXPECT_EQ(SetBlackPreservationStrategy(0), 1);
}

TEST(XFormSettings, ColourSpaceTables)
{
    // Spaces marked false have a known channel count but no end points, so the two lookups are
    // checked separately.
    const struct
    {
        const char* space;
        int channels;
        bool endPoints;
    } cases[] = {{"GRAY", 1, true}, {"RGB ", 3, true}, {"Lab ", 3, true}, {"CMYK", 4, true}, {"CMY ", 3, true},
        {"2CLR", 2, false}, {"LuvK", 4, false}, {"6CLR", 6, false}, {"MCHF", 15, false}, {"XYZ ", 3, false}};
    for (const auto& c : cases) {
        const uint32_t sig = MakeSignature(c.space[0], c.space[1], c.space[2], c.space[3]);
        EXPECT_EQ(ChannelsOfColorSpace(sig), c.channels) << c.space;
        const uint16_t *white = nullptr, *black = nullptr;
        // Starts at -1, which is no valid count, so the comparison below proves that the call
        // filled it in.
        int n = -1;
        EXPECT_EQ(EndPointsBySpace(sig, white, black, n), c.endPoints) << c.space;
        if (c.endPoints) {
            EXPECT_EQ(n, c.channels);
        }
    }
    const uint16_t *white = nullptr, *black = nullptr;
    int n = 0;
    ASSERT_TRUE(EndPointsBySpace(MakeSignature("CMYK"), white, black, n));
    // Ink runs the other way from light: CMYK white is 0, and its black has full K.
    EXPECT_EQ(white[0], 0);
    EXPECT_EQ(black[3], 0xFFFF);
    ASSERT_TRUE(EndPointsBySpace(MakeSignature("Lab "), white, black, n));
    // Lab white has L at 0xFF00 rather than 0xFFFF, and black keeps a at the neutral 0x8000
    // instead of 0.
    EXPECT_EQ(white[0], 0xFF00);
    EXPECT_EQ(black[1], 0x8000);
    MessageCapture log;
    cProfile odd;
    // RGB is not a valid connection space, so the kind is reported as 0 together with a message.
    odd.SetPCS(MakeSignature("RGB "));
    EXPECT_EQ(ProfilePCSKind(odd), 0);
    EXPECT_TRUE(log.logged(QStringLiteral("Invalid PCS\n")));
}

TEST(XFormRefusals, LUTTagsWithTheWrongChannelCountsAreRefused)
{
    // An RGB profile whose A2B0 gives four values, and one whose B2A0 reads four: the stages
    // would write or read past what the pipeline carries between them.
    cProfile::ptr_t wide(new cProfile(*SRGB()));
    // Two grid points, three inputs, four outputs: one value more than the three of the connection
    // space.
    wide->SetTag(TagSig("A2B0"), cLUT(2, 3, 4, false));
    cProfile::ptr_t narrow(new cProfile(*SRGB()));
    // Here the inputs are wrong: four are read where the connection space supplies three.
    narrow->SetTag(TagSig("B2A0"), cLUT(2, 4, 3, false));
    // One capture can serve the three cases, because each expects a different message.
    MessageCapture log;
    const cXForm in(wide.get(), RGB16, SRGB().get(), RGB16, 0, 0);
    EXPECT_FALSE(in.IsValid());
    EXPECT_TRUE(log.logged(QStringLiteral("Profile is unsuitable for input")));
    const cXForm out(SRGB().get(), RGB16, narrow.get(), RGB16, 0, 0);
    EXPECT_FALSE(out.IsValid());
    EXPECT_TRUE(log.logged(QStringLiteral("Profile is unsuitable for output")));
    // A device link whose grid does not match its spaces.
    cProfile::ptr_t link(new cProfile);
    link->SetDeviceClass(MakeSignature("link"));
    link->SetColorSpace(MakeSignature("RGB "));
    link->SetPCS(MakeSignature("CMYK"));
    link->SetTag(TagSig("A2B0"), cLUT(2, 3, 3, false));
    // A device link is passed without an output profile, and the message checked below is about
    // the link itself, not about a missing output.
    const cXForm viaLink(link.get(), RGB16, nullptr, CMYK16, 0, 0);
    EXPECT_FALSE(viaLink.IsValid());
    EXPECT_TRUE(log.logged(QStringLiteral("Noncompliant device-link profile\n")));
}
