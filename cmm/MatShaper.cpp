#include "cmm/MatShaper.h"

#include "cmm/ColorMath.h"
#include "cmm/Interpolation.h"
#include "cmm/LUT.h"
#include "cmm/Profile.h"
#include "cmm/TagTypes.h"
#include "cmm/WhitePoint.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Vemar::CMM {

namespace {

bool NearIdentity(const sMatrix3& m)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (std::fabs(m.m[i][j] - (i == j ? 1.0f : 0.0f)) > 1e-5f)
                return false;
        }
    }
    return true;
}

// Copies three curves into a set of one entry count (the largest of the three: the curves of a set
// may come from tags of different lengths). False when the set is a straight ramp and is dropped.
bool CopyCurveSet(sMatShaper::CurveSet& set, const cToneCurve* curves)
{
    int count = 0;
    for (int i = 0; i < 3; ++i)
        count = std::max(count, curves[i].EntryCount());
    if (count < 2)
        return false;
    bool linear = true;
    for (int i = 0; i < 3; ++i) {
        cToneCurve c = curves[i];
        c.Resample(count);
        set.tables[i] = c.Table();
        linear = linear && IsIdentityTable(set.tables[i].data(), count);
    }
    if (linear) {
        set = sMatShaper::CurveSet();
        return false;
    }
    set.entries = count;
    set.domain = count - 1;
    return true;
}

inline uint16_t Curve(const sMatShaper::CurveSet& set, int i, uint16_t x)
{
    return EvalCurve16(x, set.tables[i].data(), set.domain);
}

template <uint32_t F> void EvalStage(const sMatShaper& s, const uint16_t in[3], uint16_t out[3])
{
    constexpr uint32_t direction = F & sMatShaper::Joint;
    int32_t v[3];
    for (int i = 0; i < 3; ++i) {
        if (direction == sMatShaper::Output) {
            v[i] = FromPCS(in[i]);
        } else {
            uint16_t x = in[i];
            if (direction == sMatShaper::Input && (F & sMatShaper::HasFirstCurves))
                x = Curve(s.first, i, x);
            if (direction == sMatShaper::Joint && (F & sMatShaper::HasSecondCurves))
                x = Curve(s.second, i, x);
            v[i] = ToFixed(x);
        }
    }
    if (F & sMatShaper::HasMatrix)
        MatrixFixedEval(s.matrix, v, v);
    for (int i = 0; i < 3; ++i) {
        if (direction == sMatShaper::Input) {
            out[i] = ToPCS(v[i]);
        } else {
            uint16_t y = FromFixed(v[i]);
            if (F & sMatShaper::HasFirstCurves)
                y = Curve(s.first, i, y);
            out[i] = y;
        }
    }
}

template <uint32_t F> constexpr sMatShaper::EvalFn RoutineFor()
{
    constexpr uint32_t direction = F & sMatShaper::Joint;
    if (direction == 0)
        return nullptr;
    if (direction != sMatShaper::Joint && (F & sMatShaper::HasSecondCurves))
        return nullptr;
    return &EvalStage<F>;
}

template <uint32_t... F> constexpr std::array<sMatShaper::EvalFn, 32> MakeTable(std::integer_sequence<uint32_t, F...>)
{
    return {RoutineFor<F>()...};
}

constexpr std::array<sMatShaper::EvalFn, 32> StageRoutines = MakeTable(std::make_integer_sequence<uint32_t, 32>());

} // namespace

void sMatShaper::SelectRoutine()
{
    eval = flags < 32 ? StageRoutines[flags] : nullptr;
    if (!eval)
        qCritical("Unexpected flag combination: %x\n", flags);
}

void sMatShaper::Build(const sMatrix3& m, const cToneCurve* curves, uint32_t direction)
{
    Clear();
    flags = direction;
    if (!NearIdentity(m)) {
        matrix = MatrixFixedFromFloat(m);
        flags |= HasMatrix;
    }
    if (curves && CopyCurveSet(first, curves))
        flags |= HasFirstCurves;
    SelectRoutine();
}

void sMatShaper::BuildJoint(const sMatrix3& m, const cToneCurve* outputCurves, const cToneCurve* inputCurves)
{
    Clear();
    flags = Joint;
    if (!NearIdentity(m)) {
        matrix = MatrixFixedFromFloat(m);
        flags |= HasMatrix;
    }
    if (outputCurves && CopyCurveSet(first, outputCurves))
        flags |= HasFirstCurves;
    if (inputCurves && CopyCurveSet(second, inputCurves))
        flags |= HasSecondCurves;
    SelectRoutine();
}

namespace {

bool RGBCurves(const cProfile& p, cToneCurve out[3])
{
    const int32_t sigs[3] = {TagSig("rTRC"), TagSig("gTRC"), TagSig("bTRC")};
    for (int i = 0; i < 3; ++i) {
        cToneCurve* c = nullptr;
        if (!p.FindTag(sigs[i], c) || c->IsEmpty())
            return false;
        out[i] = *c;
    }
    return true;
}

// The three curves of a gray profile as the connection space needs them.
bool GrayCurves(const cProfile& p, cToneCurve out[3])
{
    cToneCurve* k = nullptr;
    if (!p.FindTag(TagSig("kTRC"), k) || k->IsEmpty())
        return false;
    if (p.PCS() == MakeSignature("Lab ")) {
        XYZCurvesFromLCurve(*k, out);
    } else {
        out[0] = *k;
        out[1] = *k;
        out[2] = *k;
    }
    return true;
}

// The inverse of a gamma-like curve is steep near black, so it is sampled more finely than a short
// forward table: a 256-entry inverse of gamma 2.2 is off by 2% of full scale at 4% input.
constexpr int MinReversedEntries = 4096;

void ReverseCurves(const cToneCurve in[3], cToneCurve out[3])
{
    for (int i = 0; i < 3; ++i)
        in[i].Reverse(out[i], std::max(in[i].EntryCount(), MinReversedEntries));
}

} // namespace

sMatShaper BuildInputShaper(const cProfile& profile)
{
    sMatShaper stage;
    cToneCurve curves[3];
    sMatrix3 m;
    if (profile.ColorSpace() == MakeSignature("GRAY")) {
        if (!GrayCurves(profile, curves))
            return stage;
        const sCIEXYZ& w = profile.Illuminant();
        const float rows[3] = {w.X / 3.0f, w.Y / 3.0f, w.Z / 3.0f};
        for (int i = 0; i < 3; ++i)
            m.m[i][0] = m.m[i][1] = m.m[i][2] = rows[i];
    } else if (profile.ColorSpace() == MakeSignature("RGB ")) {
        if (!RGBCurves(profile, curves) || !profile.ColorantMatrix(m))
            return stage;
    } else {
        return stage;
    }
    stage.Build(m, curves, sMatShaper::Input);
    return stage;
}

sMatShaper BuildOutputShaper(const cProfile& profile)
{
    sMatShaper stage;
    cToneCurve curves[3];
    sMatrix3 m;
    if (profile.ColorSpace() == MakeSignature("GRAY")) {
        if (!GrayCurves(profile, curves))
            return stage;
        const sCIEXYZ& w = profile.Illuminant();
        if (w.X == 0.0f || w.Y == 0.0f || w.Z == 0.0f)
            return stage;
        // The gray channel is Y / Iy, the mirror of the input side (which maps gray g to the
        // illuminant times g), so that gray profiles round-trip.
        m.m[0][1] = 1.0f / w.Y;
        m.m[1][1] = 1.0f / w.Y;
        m.m[2][1] = 1.0f / w.Z;
    } else if (profile.ColorSpace() == MakeSignature("RGB ")) {
        sMatrix3 colorants;
        if (!RGBCurves(profile, curves) || !profile.ColorantMatrix(colorants) || !MatrixInverse(colorants, m))
            return stage;
    } else {
        return stage;
    }
    cToneCurve reversed[3];
    ReverseCurves(curves, reversed);
    stage.Build(m, reversed, sMatShaper::Output);
    return stage;
}

sMatShaper BuildJointShaper(const cProfile& input, const cProfile& output)
{
    sMatShaper stage;
    cToneCurve inCurves[3], outCurves[3];
    sMatrix3 inM, outM, outInv;
    if (!RGBCurves(input, inCurves) || !RGBCurves(output, outCurves) || !input.ColorantMatrix(inM)
        || !output.ColorantMatrix(outM) || !MatrixInverse(outM, outInv))
        return stage;
    cToneCurve reversed[3];
    ReverseCurves(outCurves, reversed);
    stage.BuildJoint(MatrixMultiply(outInv, inM), reversed, inCurves);
    return stage;
}

// --- connection-space conversion ---

namespace {

void MatrixOffset(const sPCSConversion& c, const uint16_t in[3], uint16_t out[3])
{
    int32_t v[3] = {FromPCS(in[0]), FromPCS(in[1]), FromPCS(in[2])};
    int32_t r[3];
    MatrixFixedEval(c.matrix, v, r);
    for (int i = 0; i < 3; ++i)
        out[i] = ToPCS(int32_t(std::clamp<int64_t>(int64_t(r[i]) + c.offset.v[i], INT32_MIN, INT32_MAX)));
}

void XYZToLabEncoded(const uint16_t xyz[3], uint16_t out[3])
{
    if (xyz[0] == 0 && xyz[1] == 0 && xyz[2] == 0) {
        out[0] = 0;
        out[1] = out[2] = 0x8000;
        return;
    }
    EncodeLab(LabFromXYZ(XYZFromEncoded(xyz)), out);
}

void LabToXYZEncoded(const uint16_t lab[3], uint16_t out[3])
{
    EncodeXYZ(XYZFromLab(LabFromEncoded(lab)), out);
}

void ConvertXYZToXYZ16(const sPCSConversion& c, const uint16_t in[3], uint16_t out[3])
{
    MatrixOffset(c, in, out);
}

void ConvertXYZToLab16(const sPCSConversion& c, const uint16_t in[3], uint16_t out[3])
{
    uint16_t xyz[3];
    MatrixOffset(c, in, xyz);
    XYZToLabEncoded(xyz, out);
}

void ConvertLabToXYZ16(const sPCSConversion& c, const uint16_t in[3], uint16_t out[3])
{
    uint16_t xyz[3];
    LabToXYZEncoded(in, xyz);
    MatrixOffset(c, xyz, out);
}

void ConvertLabToLab16(const sPCSConversion& c, const uint16_t in[3], uint16_t out[3])
{
    uint16_t xyz[3], xyz2[3];
    LabToXYZEncoded(in, xyz);
    MatrixOffset(c, xyz, xyz2);
    XYZToLabEncoded(xyz2, out);
}

sMatrix3 Diagonal(const float d[3])
{
    sMatrix3 m;
    for (int i = 0; i < 3; ++i)
        m.m[i][i] = d[i];
    return m;
}

float Component(const sCIEXYZ& v, int i)
{
    return i == 0 ? v.X : (i == 1 ? v.Y : v.Z);
}

float RowDot(const sMatrix3& m, int row, const sCIEXYZ& v)
{
    return m.m[row][0] * v.X + m.m[row][1] * v.Y + m.m[row][2] * v.Z;
}

float SafeRatio(float a, float b)
{
    return b != 0.0f && std::isfinite(a / b) ? a / b : 1.0f;
}

} // namespace

bool ComputeAbsoluteIntent(sMatrix3& out, const sPCSConversion::Side& in, const sPCSConversion::Side& o,
    float adaptationState)
{
    float s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = SafeRatio(RowDot(in.adaptation, i, in.mediaWhite), RowDot(o.adaptation, i, o.mediaWhite));
    if (adaptationState == 1.0f) {
        out = Diagonal(s);
        return true;
    }
    sMatrix3 inverse;
    if (!MatrixInverse(in.adaptation, inverse)) {
        // A singular adaptation matrix: the absolute intent is built on the bare media whites.
        for (int i = 0; i < 3; ++i)
            s[i] = SafeRatio(Component(in.mediaWhite, i), Component(o.mediaWhite, i));
        out = Diagonal(s);
        return false;
    }
    out = MatrixMultiply(MatrixMultiply(inverse, Diagonal(s)), o.adaptation);
    return true;
}

void ComputeBlackPointCompensation(sMatrix3& m, float offset[3], const sPCSConversion::Side& in,
    const sPCSConversion::Side& out)
{
    sCIEXYZ bIn = in.blackPoint, bOut = out.blackPoint;
    AdaptToIlluminant(bIn, in.mediaWhite, in.illuminant, in.blackPoint);
    AdaptToIlluminant(bOut, out.mediaWhite, out.illuminant, out.blackPoint);
    float scale[3];
    for (int c = 0; c < 3; ++c) {
        const float bi = Component(bIn, c), bo = Component(bOut, c);
        const float ii = Component(in.illuminant, c), io = Component(out.illuminant, c);
        const float d = bi - ii;
        if (d == 0.0f) {
            scale[c] = 1.0f;
            offset[c] = 0.0f;
            continue;
        }
        scale[c] = (bo - io) / d;
        offset[c] = -(bo - bi) * io / d;
    }
    m = Diagonal(scale);
}

void sPCSConversion::Setup(
    bool absolute, const Side& in, const Side& out, bool blackPointCompensation, float adaptationState)
{
    eval = nullptr;
    sMatrix3 m = MatrixIdentity();
    float off[3] = {0.0f, 0.0f, 0.0f};
    if (in.kind != XYZ && in.kind != Lab) {
        qCritical("(internal) phase error\n");
        matrix = MatrixFixedIdentity();
        offset = sVector3Fixed();
        return;
    }
    if (absolute)
        ComputeAbsoluteIntent(m, in, out, adaptationState);
    else if (blackPointCompensation)
        ComputeBlackPointCompensation(m, off, in, out);
    const bool adjusted = absolute || blackPointCompensation;
    if (out.kind == XYZ)
        eval = in.kind == XYZ ? (adjusted ? &ConvertXYZToXYZ16 : nullptr) : &ConvertLabToXYZ16;
    else if (out.kind == Lab)
        eval = in.kind == Lab ? (adjusted ? &ConvertLabToLab16 : nullptr) : &ConvertXYZToLab16;

    matrix = MatrixFixedFromFloat(m);
    for (int i = 0; i < 3; ++i)
        offset.v[i] = std::isfinite(off[i]) ? int32_t(std::clamp(std::lround(double(off[i]) * 65536.0), -0x7FFFFFFFL, 0x7FFFFFFFL)) : 0;
    const bool sameKind = in.kind == out.kind;
    if (sameKind && eval && NearIdentity(m) && std::fabs(off[0]) <= 1e-5f && std::fabs(off[1]) <= 1e-5f
        && std::fabs(off[2]) <= 1e-5f)
        eval = nullptr;
}

} // namespace Vemar::CMM
