/*
 * Builds lookup grids by handing cLUT::Sample a callback that evaluates colour transforms at the
 * grid nodes, for plain precalculation, soft proofing, gamut checking and CMYK black preservation.
 * A builder sets up its transforms, puts pointers to them in a cargo struct that reaches the
 * sampler as void*, and samples into a local LUT. The target is cleared first and receives the
 * local LUT only once sampling has succeeded. The cargo only borrows, so what it points to must
 * outlive the Sample call. Black preservation samples twice, because its second pass can depend on
 * an ink maximum gathered by the first.
 */
#include "cmm/Precalculation.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/ColorDifference.h"
#include "cmm/ColorMath.h"
#include "cmm/FloatRounding.h"
#include "cmm/Processing.h"
#include "cmm/Profile.h"
#include "cmm/XForm.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Vemar::CMM {

namespace {

// Spreads the steps 0..last evenly over 0..65535, so both ends are hit exactly: step 128 of 255
// gives 32896. last must not be zero.
uint16_t RampValue(int c, int last)
{
    return uint16_t(std::lround(double(float(c) * 65535.0f / float(last))));
}

// One node of I 16-bit inputs through a transform's evaluation; a one-channel input is spread to
// three slots as the pixel routines do.
void EvalNode(const cXForm& x, cXForm::EvalFn eval, const uint16_t* in, int inputs, uint16_t* out, int outputs)
{
    // The evaluation works on full-width pixels, so the node goes through zeroed working buffers.
    // Passing the caller's shorter arrays directly would let eval read or write past their ends.
    uint16_t win[MaxWorkingSlots] = {};
    uint16_t wout[2 * MaxWorkingSlots] = {};
    std::copy(in, in + inputs, win);
    if (inputs == 1)
        win[1] = win[2] = win[0];
    eval(x, win, wout);
    std::copy(wout, wout + outputs, out);
}

struct sNodeCargo
{
    const cXForm* x;
    cXForm::EvalFn eval;
    int inputs;
    int outputs;
};

int ProcessingSampler(const uint16_t in[], uint16_t out[], void* cargo)
{
    const sNodeCargo& c = *static_cast<const sNodeCargo*>(cargo);
    EvalNode(*c.x, c.eval, in, c.inputs, out, c.outputs);
    return 1;
}

// Gray or RGB on both sides: per-channel curves of the grey response, unless it is mostly linear.
void ComputePrelinearization(cLUT& lut, const sNodeCargo& c, uint32_t inSpace, uint32_t outSpace)
{
    const auto grayOrRGB = [](uint32_t s) { return s == MakeSignature("GRAY") || s == MakeSignature("RGB "); };
    const uint32_t lab = MakeSignature("Lab ");
    // Lab to a non-Lab space gets identity curves without any measuring; the curve stage is then
    // present, which Precalculate looks for when it picks the sampling flags.
    if (inSpace == lab && outSpace != lab) {
        cToneCurve identity[3];
        BuildIdentityCurves(identity);
        lut.SetCurves(1, identity);
        return;
    }
    // Curves come from the outputs, one per input: with fewer outputs than inputs (RGB to Gray)
    // some would have no samples, so the LUT then gets none.
    if (!grayOrRGB(inSpace) || !grayOrRGB(outSpace) || c.outputs < c.inputs)
        return;
    constexpr int N = 4096;
    std::vector<uint16_t> tables[MaxLUTChannels];
    for (int j = 0; j < c.inputs; ++j)
        tables[j].resize(N);
    // All inputs get the same value, so the ramp runs along the grey axis, and output j at step i
    // becomes entry i of the curve for channel j.
    for (int i = 0; i < N; ++i) {
        uint16_t in[MaxLUTChannels], out[MaxLUTChannels] = {};
        std::fill(in, in + c.inputs, RampValue(i, N - 1));
        EvalNode(*c.x, c.eval, in, c.inputs, out, c.outputs);
        for (int j = 0; j < c.inputs; ++j)
            tables[j][size_t(i)] = out[j];
    }
    cToneCurve curves[MaxLUTChannels];
    for (int j = 0; j < c.inputs; ++j) {
        bool mostlyLinear = true;
        // The first five entries are not compared. One later entry more than 768 away from the
        // straight ramp, about 1.2 per cent of full scale, is enough to make the channel count as
        // curved.
        for (int i = 5; i < N && mostlyLinear; ++i)
            mostlyLinear = std::abs(int(tables[j][size_t(i)]) - int(RampValue(i, N - 1))) <= 768;
        // The curves are used for all channels or for none: a single nearly linear channel returns
        // before SetCurves and leaves the LUT without any.
        if (mostlyLinear)
            return;
        curves[j].SetTable(std::move(tables[j]));
        // A curve that turns back or does not span the full range also drops the whole set. The
        // table has been moved into the curve by now, so tables[j] must not be read again.
        if (!curves[j].IsMonotonic() || !curves[j].HasFullRange())
            return;
    }
    // Slopes are limited only after every channel has passed, so the checks above see the curves
    // as measured.
    for (int j = 0; j < c.inputs; ++j)
        curves[j].LimitSlope();
    lut.SetCurves(1, curves);
}

} // namespace

bool cXForm::Precalculate(cLUT& target, uint32_t flags) const
{
    target = cLUT();
    // Without an evaluator there is nothing to sample, and target stays empty.
    if (!eval_)
        return false;
    const int inputs = ChannelsOfColorSpace(inputSpace_);
    const int outputs = ChannelsOfColorSpace(outputSpace_);
    cLUT lut;
    if (!lut.AllocGrid(GridPointsForColorSpace(inputSpace_, flags), inputs, outputs, false))
        return false;
    // Sampling never produces alarm codes: the pipeline is evaluated without its gamut check.
    const sNodeCargo cargo{this, eval_ == &cXForm::EvalPipeline16 ? &cXForm::EvalPipelineUnchecked16 : eval_, inputs,
        outputs};
    if (!(flags & XFormFlag::NoPrelinearization))
        ComputePrelinearization(lut, cargo, inputSpace_, outputSpace_);
    // The sampling flag has to match the LUT: it is set only if prelinearization really stored
    // curves, which it may decline to do.
    const uint32_t sampleFlags = (lut.Flags() & cLUT::StageInputCurves) ? cLUT::SampleInputCurves : 0;
    // The callback takes a plain void*, hence the cast; ProcessingSampler only reads the cargo.
    if (!lut.Sample(&ProcessingSampler, const_cast<sNodeCargo*>(&cargo), sampleFlags))
        return false;
    target = std::move(lut);
    return target.IsValid();
}

// --- proofing grids ---

namespace {

int ProofFormat(const cProfile& proof)
{
    return int(ColorFormat::Device16(ChannelsOfColorSpace(proof.ColorSpace())));
}

struct sPreviewCargo
{
    cInternalProcessing* toProof;
    cInternalProcessing* toLab;
};

int PreviewSampler(const uint16_t in[], uint16_t out[], void* cargo)
{
    const sPreviewCargo& c = *static_cast<const sPreviewCargo*>(cargo);
    uint16_t device[MaxWorkingSlots] = {};
    // The device colour passes between the two processors in a 16-bit working buffer, so the
    // output format of toProof must equal the input format of toLab. Both are built from
    // ProofFormat.
    c.toProof->Process(in, device, 1);
    c.toLab->Process(device, out, 1);
    return 1;
}

} // namespace

void ComputePreview(cLUT& target, const cProfile& proof, int intent, const cProfile& labRef)
{
    target = cLUT();
    const cColorFormat device = cColorFormat(ProofFormat(proof));
    // Absolute colorimetric is replaced by intent 1 on the way to the proof device; other intents
    // pass unchanged. The way back is relative colorimetric whatever the caller asked for.
    const cXForm toProof(&labRef, FMT_LAB_16, &proof, device, intent == IntentAbsoluteColorimetric ? 1 : intent,
        XFormFlag::NoPrecalculation, nullptr, IntentAbsoluteColorimetric);
    const cXForm toLab(&proof, device, &labRef, FMT_LAB_16, IntentRelativeColorimetric, XFormFlag::NoPrecalculation,
        nullptr, IntentAbsoluteColorimetric);
    if (!toProof.IsValid() || !toLab.IsValid())
        return;
    // The processors keep raw pointers to the transforms. Being declared later, they are destroyed
    // first.
    cInternalProcessing p1(&toProof), p2(&toLab);
    cLUT lut(33, 3, 3, false);
    cToneCurve identity[3];
    BuildIdentityCurves(identity);
    lut.SetCurves(1, identity);
    sPreviewCargo cargo{&p1, &p2};
    if (lut.Sample(&PreviewSampler, &cargo, cLUT::SampleInputCurves))
        target = std::move(lut);
}

// GamutSampler dereferences toProof and toLab unconditionally, so both must be set before
// sampling; only input may be null.
struct sGamutCargo
{
    cInternalProcessing* input = nullptr; // device -> Lab, or null when nodes are Lab already
    cInternalProcessing* toProof = nullptr;
    cInternalProcessing* toLab = nullptr;
    float tolerance = 1.0f;
};

namespace {

uint16_t RoundWord(float v)
{
    // The clamp comes before the cast because converting a double outside the integer's range is
    // undefined. The final narrowing keeps the low 16 bits and does not saturate.
    const double r = std::round(double(v));
    return uint16_t(uint32_t(int64_t(std::clamp(r, -2147483648.0, 2147483647.0))));
}

} // namespace

// Sends the colour through the proof device twice and compares the Lab values. d1 is the error of
// the first round trip; d2 is that of repeating it from the colour the device returned, and so
// shows how well the profile's two directions agree.
int GamutSampler(const uint16_t in[], uint16_t out[], void* cargo)
{
    const sGamutCargo& c = *static_cast<const sGamutCargo*>(cargo);
    uint16_t l0[MaxWorkingSlots] = {}, l1[MaxWorkingSlots] = {}, l2[MaxWorkingSlots] = {};
    uint16_t p[MaxWorkingSlots] = {};
    if (c.input)
        c.input->Process(in, l0, 1);
    else
        std::copy(in, in + 3, l0);
    c.toProof->Process(l0, p, 1);
    c.toLab->Process(p, l1, 1);
    c.toProof->Process(l1, p, 1);
    c.toLab->Process(p, l2, 1);
    // An all-0xFFFF result of the first round trip is marked out of gamut outright, with no
    // distance computed.
    if (l1[0] == 0xFFFF && l1[1] == 0xFFFF && l1[2] == 0xFFFF) {
        out[0] = 0xFF00;
        return 1;
    }
    const float d1 = DeltaE(LabFromEncoded(l0), LabFromEncoded(l1));
    const float d2 = DeltaE(LabFromEncoded(l1), LabFromEncoded(l2));
    const float t = c.tolerance;
    // A small first error means in gamut. A large first error with a small second one means the
    // device moved the colour and then held it, so the excess is reported: d1 = 8, d2 = 0.5 and t
    // = 5 give 3. An excess below 0.5 rounds to 0.
    if (d1 < t && d2 != t)
        out[0] = 0;
    else if (d1 > t && d2 < t)
        out[0] = RoundWord(d1 - t);
    else {
        // When both errors are large the profile itself is inexact, so d1 is judged relative to
        // d2: 12 against 2 with t = 1 gives 6 - 1 = 5, while 12 against 6 with t = 5 gives 0. The
        // guard avoids dividing by a vanishing d2.
        const float r = std::fabs(d2) > 1e-6f ? d1 / d2 : d1;
        out[0] = r <= t ? 0 : RoundWord(r - t);
    }
    return 1;
}

void ComputeGamutCheck(cLUT& target, const cProfile* input, const cProfile& proof, int intent, const cProfile& labRef)
{
    target = cLUT();
    // The grid is evaluated at the transform's input pixels, so it is sized by the input space.
    int n = 3, points = 53;
    std::unique_ptr<cXForm> inputXForm;
    if (input) {
        n = ChannelsOfColorSpace(input->ColorSpace());
        points = GridPointsForColorSpace(input->ColorSpace(), XFormFlag::HighResolution);
        inputXForm = std::make_unique<cXForm>(input, ColorFormat::Device16(n), &labRef, FMT_LAB_16, intent,
            XFormFlag::NoPrecalculation, nullptr, IntentAbsoluteColorimetric);
    }
    const cColorFormat device = cColorFormat(ProofFormat(proof));
    const cXForm toProof(&labRef, FMT_LAB_16, &proof, device, IntentRelativeColorimetric,
        XFormFlag::NoPrecalculation, nullptr, IntentAbsoluteColorimetric);
    const cXForm toLab(&proof, device, &labRef, FMT_LAB_16, IntentRelativeColorimetric, XFormFlag::NoPrecalculation,
        nullptr, IntentAbsoluteColorimetric);
    if (!toProof.IsValid() || !toLab.IsValid())
        return;
    cLUT lut;
    if (!lut.AllocGrid(points, n, 1, false))
        return;
    // Identity curves go with Lab nodes only, and the flag passed to Sample below follows the same
    // condition; change the two together.
    if (!input) {
        cToneCurve identity[3];
        BuildIdentityCurves(identity);
        lut.SetCurves(1, identity);
    }
    cInternalProcessing p1(&toProof), p2(&toLab);
    std::unique_ptr<cInternalProcessing> pin;
    if (inputXForm && inputXForm->IsValid())
        pin = std::make_unique<cInternalProcessing>(inputXForm.get());
    sGamutCargo cargo;
    cargo.input = pin.get();
    cargo.toProof = &p1;
    cargo.toLab = &p2;
    // The looser tolerance of 5 applies if the proof profile supports the intent in either of the
    // two directions asked about, otherwise 1.
    cargo.tolerance = proof.IsIntentSupported(intent, 0) || proof.IsIntentSupported(intent, 1) ? 5.0f : 1.0f;
    if (lut.Sample(&GamutSampler, &cargo, input ? 0 : cLUT::SampleInputCurves))
        target = std::move(lut);
}

// --- ink limiting ---

int InkLimitingSampler(const uint16_t in[], uint16_t out[], void* cargo)
{
    // One full channel, 100 per cent, is 65535, so a limit of 300 per cent becomes 196605.
    const float limit = *static_cast<const float*>(cargo) * 655.35f;
    const float sum = float(in[0]) + float(in[1]) + float(in[2]);
    const float total = sum + float(in[3]);
    float ratio = 1.0f;
    if (total > limit) {
        // The whole excess is taken from C, M and Y in proportion, while K is kept. With four inks
        // at 80 and a limit of 300, the ratio is 1 - 20 / 240, so CMY falls from 240 to 220 and
        // the total is 300. Without CMY there is nothing to scale, and the division is avoided.
        ratio = sum > 0.0f ? 1.0f - (total - limit) / sum : 0.0f;
        // The ratio turns negative when K alone exceeds the limit; CMY then becomes zero and K
        // still passes unchanged.
        if (ratio < 0.0f)
            ratio = 0.0f;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = uint16_t(std::clamp(std::round(float(in[i]) * ratio), 0.0f, 65535.0f));
    out[3] = in[3];
    return 1;
}

// --- CMYK to CMYK black preservation ---

namespace {

// 65535 - L of pure K ramps, 256 entries; empty when the transform cannot be built.
cToneCurve KToLCurve(const cProfile& profile, const cProfile& labRef, int intent, uint32_t flags)
{
    cToneCurve curve;
    const cXForm x(&profile, FMT_CMYK_16, &labRef, FMT_LAB_16, intent, flags | XFormFlag::NoPrecalculation, nullptr,
        IntentAbsoluteColorimetric);
    if (!x.IsValid())
        return curve;
    cInternalProcessing p(&x);
    std::vector<uint16_t> table(256);
    for (int i = 0; i < 256; ++i) {
        const uint16_t cmyk[4] = {0, 0, 0, RampValue(i, 255)};
        uint16_t lab[MaxWorkingSlots] = {};
        p.Process(cmyk, lab, 1);
        // L falls as black ink is added, so the inverted value gives a curve that normally rises
        // with K.
        table[size_t(i)] = uint16_t(65535 - lab[0]);
    }
    curve.SetTable(std::move(table));
    return curve;
}

struct sBlackCargo
{
    cToneCurve kCurve;
    cInternalProcessing* inToOut = nullptr;
    cInternalProcessing* inToLab = nullptr;
    cInternalProcessing* outToOut = nullptr;
    const cLUT* outputLUT = nullptr; // output profile, device -> Lab
    // Largest C+M+Y+K sum in 16-bit units, raised by MaxInkSampler and read by BlackPlaneSampler.
    float maxInk = 0.0f;
};

// Finds the highest total ink the output profile's own round trip produces over the grid nodes. It
// writes no node output, which is why it runs as an inspect-only pass.
int MaxInkSampler(const uint16_t in[], uint16_t[], void* cargo)
{
    sBlackCargo& c = *static_cast<sBlackCargo*>(cargo);
    uint16_t out[MaxWorkingSlots] = {};
    c.outToOut->Process(in, out, 1);
    const float sum = float(out[0]) + float(out[1]) + float(out[2]) + float(out[3]);
    c.maxInk = std::max(c.maxInk, sum);
    return 1;
}

// Handles nodes without C, M or Y: they stay K only, with K mapped by kCurve. On false, out is
// untouched and the caller must fill it.
bool PureBlack(const uint16_t in[], const sBlackCargo& c, uint16_t out[])
{
    if (in[0] != 0 || in[1] != 0 || in[2] != 0)
        return false;
    out[0] = out[1] = out[2] = 0;
    out[3] = c.kCurve.Eval(in[3]);
    return true;
}

int BlackOnlySampler(const uint16_t in[], uint16_t out[], void* cargo)
{
    const sBlackCargo& c = *static_cast<const sBlackCargo*>(cargo);
    if (PureBlack(in, c, out))
        return 1;
    uint16_t w[MaxWorkingSlots] = {};
    c.inToOut->Process(in, w, 1);
    std::copy(w, w + 4, out);
    return 1;
}

// Keeps K on the curve for mixed colours too, and looks for the CMY that restores the input's Lab
// around that K.
int BlackPlaneSampler(const uint16_t in[], uint16_t out[], void* cargo)
{
    const sBlackCargo& c = *static_cast<const sBlackCargo*>(cargo);
    if (PureBlack(in, c, out))
        return 1;
    const uint16_t k = c.kCurve.Eval(in[3]);
    uint16_t plain[MaxWorkingSlots] = {};
    c.inToOut->Process(in, plain, 1);
    std::copy(plain, plain + 4, out);
    // If the plain conversion already gives the wanted K, it stands and the reverse lookup is
    // skipped.
    if (plain[3] == k)
        return 1;
    uint16_t lab[MaxWorkingSlots] = {};
    c.inToLab->Process(in, lab, 1);
    const uint16_t target[4] = {lab[0], lab[1], lab[2], k};
    uint16_t result[4] = {};
    // Asks the output profile's device to Lab table for the CMYK that matches the input's Lab
    // together with the wanted K; the plain conversion is passed along as the third argument.
    c.outputLUT->EvalReverse(target, result, plain);
    float cmy = float(result[0]) + float(result[1]) + float(result[2]);
    const float total = cmy + float(result[3]);
    float v[3] = {float(result[0]), float(result[1]), float(result[2])};
    // Brings the total back to maxInk by scaling CMY alone: with CMY 200000, K 60000 and a maximum
    // of 240000, the ratio is 0.9 and CMY becomes 180000.
    if (total > c.maxInk && cmy > 0.0f) {
        const float ratio = std::max(0.0f, 1.0f - (total - c.maxInk) / cmy);
        for (float& f : v)
            f = std::round(f * ratio);
    }
    for (int i = 0; i < 3; ++i)
        out[i] = uint16_t(std::clamp(v[i], 0.0f, 65535.0f));
    out[3] = result[3];
    return 1;
}

} // namespace

bool cXForm::PrecalculateBlackPreserving(
    cLUT& target, const cProfile& input, const cProfile& output, const cProfile& labRef, uint32_t flags) const
{
    target = cLUT();
    cLUT* found = nullptr;
    // The output profile must offer a valid 4-input, 3-output table for this intent, since
    // BlackPlaneSampler looks colours up in it backwards.
    if (!output.FindTag(IntentTag(intent_, 0), found) || !found->IsValid() || found->Inputs() != 4
        || found->Outputs() != 3)
        return false;
    const cLUT outputLUT = *found;

    sBlackCargo cargo;
    const cToneCurve inK = KToLCurve(input, labRef, intent_, flags_);
    const cToneCurve outK = KToLCurve(output, labRef, intent_, flags_);
    if (inK.IsEmpty() || outK.IsEmpty())
        return false;
    // Joins the two darkness curves into one from input K to output K. A result that is not
    // monotonic is refused, as more input black could then print lighter.
    cargo.kCurve = JoinCurves(inK, outK);
    if (!cargo.kCurve.IsMonotonic())
        return false;

    // Of the transform's own flags only black point compensation is carried over, and outToOut
    // does without even that. The flags parameter only sizes the grid.
    const uint32_t scratch = (flags_ & XFormFlag::BlackPointCompensation) | XFormFlag::NoPrecalculation;
    const cXForm inToOut(&input, FMT_CMYK_16, &output, FMT_CMYK_16, intent_, scratch, nullptr, 3);
    const cXForm inToLab(&input, FMT_CMYK_16, &labRef, FMT_LAB_16, intent_, scratch, nullptr, 3);
    const cXForm outToOut(&output, FMT_CMYK_16, &output, FMT_CMYK_16, intent_, XFormFlag::NoPrecalculation, nullptr, 3);
    if (!inToOut.IsValid() || !inToLab.IsValid() || !outToOut.IsValid())
        return false;
    cInternalProcessing pInToOut(&inToOut), pInToLab(&inToLab), pOutToOut(&outToOut);
    cargo.inToOut = &pInToOut;
    cargo.inToLab = &pInToLab;
    cargo.outToOut = &pOutToOut;
    cargo.outputLUT = &outputLUT;

    cLUT lut;
    if (!lut.AllocGrid(GridPointsForColorSpace(inputSpace_, flags), 4, 4, false))
        return false;
    // Must run before the pass below: until then maxInk is 0, and BlackPlaneSampler would scale
    // CMY away wherever it applies the limit.
    if (!lut.Sample(&MaxInkSampler, &cargo, cLUT::SampleInspectOnly))
        return false;
    const bool ok = BlackPreservationStrategy() == 0 ? lut.Sample(&BlackOnlySampler, &cargo, 0)
                                                     : lut.Sample(&BlackPlaneSampler, &cargo, 0);
    if (!ok)
        return false;
    target = std::move(lut);
    return target.IsValid();
}

} // namespace Vemar::CMM
