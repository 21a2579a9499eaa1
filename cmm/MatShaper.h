#pragma once

#include "cmm/ColorValues.h"
#include "cmm/Matrix.h"
#include "cmm/ToneCurve.h"

#include <cstdint>
#include <vector>

// Matrix-shaper stages: three tone curves and a 3 x 3 matrix between device values and CIE XYZ
// (1.15 encoding), for RGB and Gray profiles without LUT tags, and the join of two RGB profiles
// into one device-to-device stage. Also the conversion between the connection spaces of the two
// sides of a transform (XYZ or Lab, with the absolute-intent or black-point-compensation matrix).
// Built once while a transform is made, read only afterwards; all per-pixel work is integer.

namespace Vemar::CMM {

class cProfile;

struct sMatShaper
{
    enum Flag : uint32_t
    {
        HasMatrix = 1,
        HasFirstCurves = 2,
        HasSecondCurves = 4,
        Input = 8, // device -> XYZ
        Output = 16, // XYZ -> device
        Joint = Input | Output, // device -> device
    };

    struct CurveSet
    {
        int32_t entries = 0;
        int32_t domain = 0;
        std::vector<uint16_t> tables[3];
    };

    using EvalFn = void (*)(const sMatShaper& stage, const uint16_t in[3], uint16_t out[3]);

    uint32_t flags = 0;
    sMatrix3Fixed matrix = MatrixFixedIdentity();
    CurveSet first;
    CurveSet second;
    EvalFn eval = nullptr;

    bool IsUsable() const { return eval != nullptr; }
    void Eval(const uint16_t in[3], uint16_t out[3]) const { eval(*this, in, out); }

    // direction is Input or Output; curves may be null (three curves otherwise).
    void Build(const sMatrix3& m, const cToneCurve* curves, uint32_t direction);
    // Device to device: out = first curves(M x second curves(in)).
    void BuildJoint(const sMatrix3& m, const cToneCurve* outputCurves, const cToneCurve* inputCurves);
    // Chooses eval from flags; an impossible combination logs "Unexpected flag combination: %x\n".
    void SelectRoutine();
    void Clear() { *this = sMatShaper(); }
};

// Stages of RGB and Gray profiles; unusable (no eval) when tags are missing or the matrix is singular.
sMatShaper BuildInputShaper(const cProfile& profile);
sMatShaper BuildOutputShaper(const cProfile& profile);
sMatShaper BuildJointShaper(const cProfile& input, const cProfile& output);

// The conversion between the two connection spaces of a transform.
struct sPCSConversion
{
    enum Kind
    {
        XYZ = 0,
        Lab = 1,
    };
    using EvalFn = void (*)(const sPCSConversion& c, const uint16_t in[3], uint16_t out[3]);

    EvalFn eval = nullptr; // none: the samples pass unchanged
    sMatrix3Fixed matrix = MatrixFixedIdentity();
    sVector3Fixed offset;

    struct Side
    {
        int kind = XYZ;
        sCIEXYZ blackPoint;
        sCIEXYZ mediaWhite = D50XYZ;
        sCIEXYZ illuminant = D50XYZ;
        sMatrix3 adaptation = MatrixIdentity();
    };

    void Setup(bool absolute, const Side& in, const Side& out, bool blackPointCompensation, float adaptationState);
    bool HasRoutine() const { return eval != nullptr; }
    void Eval(const uint16_t in[3], uint16_t out[3]) const { eval(*this, in, out); }
};

// The absolute-colorimetric matrix (false when an adaptation matrix cannot be inverted: the
// matrix is then diag(s) alone) and the black-point-compensation scale and offset.
bool ComputeAbsoluteIntent(sMatrix3& out, const sPCSConversion::Side& in, const sPCSConversion::Side& o,
    float adaptationState);
void ComputeBlackPointCompensation(sMatrix3& m, float offset[3], const sPCSConversion::Side& in,
    const sPCSConversion::Side& out);

// Scale steps between 16-bit device values, the s15.16 intermediate (0x10000 = 1.0) and 1.15 XYZ.
inline int32_t FromPCS(uint16_t x)
{
    return int32_t(x) * 2;
}
inline uint16_t ToPCS(int32_t m)
{
    return m < 0 ? 0 : (m < 0x20000 ? uint16_t(m >> 1) : uint16_t(0xFFFF));
}

} // namespace Vemar::CMM
