#pragma once

#include "cmm/Interpolation.h"
#include "cmm/Matrix.h"
#include "cmm/Signatures.h"
#include "cmm/ToneCurve.h"

#include <cstdint>
#include <memory>
#include <vector>

// The engine's multi-stage 16-bit lookup table: the in-memory form of the ICC LUT tags and of the
// precalculated grids of transforms. Up to ten stages (Lab encoding changes, matrices, curve sets,
// a grid) run in integer arithmetic in the order of the Stage flags below. Every setter re-selects
// the evaluation routine, so a LUT is ready to evaluate when a setter returns. A plain value held
// by its owner; evaluation only reads and may run on several threads, building must not overlap it.

namespace Vemar::CMM {

constexpr int MaxLUTChannels = 16;

// A LUT's grid values, shared between copies of the LUT until one of them writes: the intents of a
// profile's table, read once, hold one grid between them as the file does, so that reading such a
// profile takes a third of the grid memory. Copies may be read, as evaluation does, on several
// threads; writing is building, which must not overlap reading the same LUT.
class cSharedGrid
{
public:
    const uint16_t* data() const { return values_ ? values_->data() : nullptr; }
    size_t size() const { return values_ ? values_->size() : 0; }
    const std::vector<uint16_t>& values() const;
    // The values for writing: copied first while another LUT still holds them.
    uint16_t* writable() { return own().data(); }
    // n values, the first ones kept and new ones 0; none when n is 0.
    void resize(size_t n);
    void swap(cSharedGrid& other) noexcept { values_.swap(other.values_); }

private:
    std::vector<uint16_t>& own();

    std::shared_ptr<std::vector<uint16_t>> values_;
};

class cLUT
{
public:
    // Stage flags, listed in the order Eval applies them.
    enum Stage : uint32_t
    {
        StageLabV2ToV4 = 0x8000, // first three inputs: version 2 -> version 4 Lab encoding
        StageMatrix1 = 0x1, // matrix 1 (no offset), after the gray-axis fix
        StageInputCurves = 0x2,
        StageMatrix3 = 0x400, // matrix 3 plus offset 3
        StageCurves3 = 0x800, // one per input
        StageGrid = 0x4,
        StageCurves4 = 0x2000, // one per output
        StageMatrix4 = 0x1000, // matrix 4 plus offset 4
        StageOutputCurves = 0x8,
        StageLabV4ToV2 = 0x4000, // first three outputs: version 4 -> version 2 Lab encoding
    };

    // Flags of Sample.
    static constexpr uint32_t SampleInputCurves = 0x2; // sampler sees values before the input curves
    static constexpr uint32_t SampleOutputCurves = 0x8; // sampler sees values after the output curves
    static constexpr uint32_t SampleInspectOnly = 0x40000000; // the grid is not written

    using EvalFn = void (*)(const cLUT& lut, const uint16_t* in, uint16_t* out);
    // Returns 0 to stop sampling.
    using SamplerFn = int (*)(const uint16_t in[], uint16_t out[], void* cargo);

    cLUT();
    cLUT(int gridPoints, int inputs, int outputs, bool tetrahedral);
    cLUT(const cLUT& other);
    cLUT& operator=(const cLUT& other);
    cLUT(cLUT&& other) noexcept;
    cLUT& operator=(cLUT&& other) noexcept;
    ~cLUT();

    void swap(cLUT& other) noexcept;

    // Channel counts beyond 16, or a grid larger than MaxGridEntries, are refused (critical message,
    // false) and leave the LUT unchanged.
    static constexpr uint64_t MaxGridEntries = uint64_t(1) << 26;
    bool AllocGrid(int gridPoints, int inputs, int outputs, bool tetrahedral);

    // which: 1 input curves, 2 output curves, 3 curves 3 (per input), 4 curves 4 (per output). All
    // curves of a set share the first curve's entry count; others are resampled to it.
    void SetCurves(int which, const cToneCurve* curves);
    // The same, moving the curves in (they are left empty): a reader's fresh tables are kept as they
    // are rather than copied.
    void TakeCurves(int which, cToneCurve* curves);

    // Matrix 1; the identity (within 1e-4) removes the stage.
    void SetMatrix(const sMatrix3Fixed& matrix);
    void SetMatrix(const sMatrix3& matrix);
    // Matrix 1 as given with its stage on, even within 1e-4 of the identity: the 8-bit LUT reader
    // stores its rescaled matrix this way, so that writing can give back the file's own values.
    void SetMatrix1Exact(const sMatrix3Fixed& matrix);
    // stage: StageMatrix1 (offset ignored), StageMatrix3 or StageMatrix4.
    void SetMatrixStage(uint32_t stage, const sMatrix3Fixed& matrix, const sVector3Fixed& offset);
    void SetMatrixStage(uint32_t stage, const sMatrix3& matrix, const float offset[3]);

    void SetFlags(uint32_t flags);
    // Re-selects the interpolation routine, and the evaluation routine where one depends on it.
    void SetTetrahedral(bool tetrahedral);
    // Set by the 8-bit LUT reader: channels 1 and 2 shift down by 128 before matrix 1.
    void SetGrayAxisFix(bool fix) { grayAxisFix_ = fix; }

    // Writes a grid node that the input hits exactly; nothing with input curves present.
    void SetNode(const uint16_t* in, const uint16_t* out, int outCount, int inCount);

    // Calls the sampler for every grid node in storage order; false when the sampler stopped it.
    bool Sample(SamplerFn sampler, void* cargo, uint32_t flags);

    bool IsValid() const { return eval_ != nullptr; }
    // in has Inputs() values, out Outputs(); nothing happens on an invalid LUT.
    void Eval(const uint16_t* in, uint16_t* out) const
    {
        if (eval_)
            eval_(*this, in, out);
    }
    EvalFn Evaluator() const { return eval_; }

    // Newton search for device values (3 inputs, plus K taken from target[3] with 4 inputs) whose
    // Lab output (version 2 encoding) matches target. Returns the remaining DeltaE.
    float EvalReverse(const uint16_t target[4], uint16_t result[4], const uint16_t hint[4]) const;

    uint32_t Flags() const { return flags_; }
    bool GrayAxisFix() const { return grayAxisFix_; }
    int Inputs() const { return inputs_; }
    int Outputs() const { return outputs_; }
    int GridPoints() const { return params_.gridPoints; }
    const sInterpolation& GridParams() const { return params_; }
    InterpolationFn Interpolation() const { return interp_; }
    const std::vector<uint16_t>& Grid() const { return grid_.values(); }
    // Writable grid values; the size is fixed by AllocGrid. A grid shared with a copy of this LUT is
    // copied first; write through the pointer only until this LUT is copied.
    uint16_t* GridData() { return grid_.writable(); }

    // Curve sets: 1 input, 2 output, 3 curves 3, 4 curves 4. Entry count and domain of a set.
    const cToneCurve* Curves(int which) const;
    int CurveEntries(int which) const;

    const sMatrix3Fixed& Matrix1() const { return matrix1_; }
    const sMatrix3Fixed& Matrix3() const { return matrix3_; }
    const sVector3Fixed& Offset3() const { return offset3_; }
    const sMatrix3Fixed& Matrix4() const { return matrix4_; }
    const sVector3Fixed& Offset4() const { return offset4_; }

    uint32_t TagType() const { return tagType_; }
    void SetTagType(uint32_t type) { tagType_ = type; }
    int Precision() const { return precision_; }
    void SetPrecision(int bytes) { precision_ = bytes; }

    // Evaluation routines, chosen by SelectEvaluator; public so tests and callers can name them.
    static void EvalIdentity(const cLUT& lut, const uint16_t* in, uint16_t* out);
    static void EvalGrid(const cLUT& lut, const uint16_t* in, uint16_t* out);
    static void EvalCurvesGrid(const cLUT& lut, const uint16_t* in, uint16_t* out);
    static void EvalFull(const cLUT& lut, const uint16_t* in, uint16_t* out);

private:
    struct CurveSet
    {
        int entries = 0;
        int domain = 0;
        cToneCurve curves[MaxLUTChannels];
    };

    void SelectEvaluator();
    void StoreMatrixStage(uint32_t stage, const sMatrix3Fixed& matrix, const sVector3Fixed& offset, bool neutral);
    CurveSet* Set(int which);
    const CurveSet* Set(int which) const;
    // Stores the curves of a set, copied or moved by put(slot, i), and brings them to one length.
    template <typename Put> void StoreCurves(int which, int entries, Put put);

    template <int I, int O> friend struct LUTEvaluators;
    friend struct LUTStages;

    uint32_t flags_ = 0;
    bool grayAxisFix_ = false;
    sMatrix3Fixed matrix1_;
    int32_t inputs_ = 0;
    CurveSet inputCurves_;
    sInterpolation params_;
    cSharedGrid grid_;
    InterpolationFn interp_ = nullptr;
    int32_t outputs_ = 0;
    CurveSet outputCurves_;
    sMatrix3Fixed matrix3_;
    sVector3Fixed offset3_;
    CurveSet curves3_;
    sMatrix3Fixed matrix4_;
    sVector3Fixed offset4_;
    CurveSet curves4_;
    uint32_t tagType_ = MakeSignature("mft2");
    int32_t precision_ = 2;
    EvalFn eval_ = nullptr;
    // The grid cells of the 8-bit inputs through the input curves, where the evaluation routine
    // reads them (see LocateEightBitInputs3); empty otherwise.
    std::vector<sGridAxisCell> eightBitCells_;
};

// Fixed-point steps of the matrix stages: 0..0xFFFF <-> 0..0x10000.
inline int32_t ToFixed(uint16_t v)
{
    return int32_t(v) + (int32_t(v) + 0x7FFF) / 0xFFFF;
}
inline uint16_t FromFixed(int32_t f)
{
    int64_t r = int64_t(f) - ((int64_t(f) + 0x7FFF) >> 16);
    return uint16_t(r < 0 ? 0 : (r > 0xFFFF ? 0xFFFF : r));
}

// Lab encodings of one 16-bit component.
inline uint16_t LabV2ToV4(uint16_t v)
{
    uint32_t w = v > 0xFF00 ? 0xFF00u : v;
    return uint16_t((w * 257u + 128u) >> 8);
}
inline uint16_t LabV4ToV2(uint16_t v)
{
    return uint16_t((uint32_t(v) * 256u + 128u) / 257u);
}

} // namespace Vemar::CMM
