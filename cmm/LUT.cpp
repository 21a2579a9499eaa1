/*
 * Evaluates and builds the engine's multi-stage 16-bit lookup table, running each colour through
 * whichever stages the flags switch on. Setters store curves, matrices or a grid, update the flags
 * and end in SelectEvaluator, which picks one routine for exactly that combination; Eval then
 * jumps straight to it. Channel counts come from AllocGrid, so it has to run before curves are
 * stored. A null eval_ marks a table that cannot be evaluated, and the copy-on-write grid lets
 * copies share their values until one writes. The grid can also be filled through a callback, and
 * the whole table inverted numerically by Newton steps.
 */
#include "cmm/LUT.h"

#include "cmm/ColorDifference.h"
#include "cmm/ColorMath.h"
#include "cmm/FloatRounding.h"
#include "cmm/Precalc8.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Vemar::CMM {

namespace {

// The two Lab encoding flags are left out, so flags holding nothing but those still select the
// identity routine in SelectEvaluator.
constexpr uint32_t AllStages = cLUT::StageMatrix1 | cLUT::StageInputCurves | cLUT::StageGrid | cLUT::StageOutputCurves
    | cLUT::StageMatrix3 | cLUT::StageCurves3 | cLUT::StageMatrix4 | cLUT::StageCurves4;

} // namespace

// The stage steps shared by the evaluation routines; v always has room for 16 channels.
struct LUTStages
{
    // Works on a 0..0x10000 scale so that full scale is exactly 1.0 to the matrix: ToFixed turns
    // 0xFFFF into 0x10000 and 0x8000 into 0x8001, and the way back returns 0xFFFF and 0x8000. A
    // null offset counts as zero.
    static void Matrix(const sMatrix3Fixed& m, const sVector3Fixed* offset, uint16_t* v)
    {
        const int32_t in[3] = {ToFixed(v[0]), ToFixed(v[1]), ToFixed(v[2])};
        int32_t out[3];
        MatrixFixedEval(m, in, out);
        for (int i = 0; i < 3; ++i) {
            // The sum is taken in 64 bits because a large matrix result plus an offset could
            // overflow 32; the clamp below then catches both ends.
            const int64_t f = int64_t(out[i]) + (offset ? offset->v[i] : 0);
            const int64_t r = f - ((f + 0x7FFF) >> 16);
            v[i] = uint16_t(r < 0 ? 0 : (r > 0xFFFF ? 0xFFFF : r));
        }
    }

    // Each curve is read with its own domain; SetCurves keeps them equal to the set's.
    static void Curves(const cToneCurve* curves, uint16_t* v, int n)
    {
        for (int i = 0; i < n; ++i)
            v[i] = EvalCurve16(v[i], curves[i].Data(), curves[i].Domain());
    }

    // Values below 128 stop at 0 instead of wrapping round, and channel 0 is untouched: 0x8080
    // becomes 0x8000, while 100 becomes 0.
    static void GrayAxisFix(uint16_t* v)
    {
        v[1] = v[1] > 127 ? uint16_t(v[1] - 128) : 0;
        v[2] = v[2] > 127 ? uint16_t(v[2] - 128) : 0;
    }
};

// Evaluation routines for fixed channel counts; 0 stands for the LUT's own count.
template <int I, int O> struct LUTEvaluators
{
    static int Inputs(const cLUT& lut) { return I ? I : lut.inputs_; }
    static int Outputs(const cLUT& lut) { return O ? O : lut.outputs_; }

    static void Identity(const cLUT& lut, const uint16_t* in, uint16_t* out)
    {
        const int ni = Inputs(lut), no = Outputs(lut);
        const int n = std::min(ni, no);
        for (int i = 0; i < n; ++i)
            out[i] = in[i];
        // Outputs without a matching input are set to 0, so out is always fully written; surplus
        // inputs are dropped.
        for (int i = n; i < no; ++i)
            out[i] = 0;
    }

    static void CurvesGrid(const cLUT& lut, const uint16_t* in, uint16_t* out)
    {
        // The curves work in place, so they run on a copy and the caller's input stays as it was.
        uint16_t v[MaxLUTChannels];
        const int ni = Inputs(lut);
        for (int i = 0; i < ni; ++i)
            v[i] = in[i];
        LUTStages::Curves(lut.inputCurves_.curves, v, ni);
        lut.interp_(v, out, lut.grid_.data(), lut.params_);
    }

    // Input curves, grid and output curves, a profile's usual LUT: Full's steps for these stages
    // without its stage tests and zeroed scratch.
    static void CurvesGridCurves(const cLUT& lut, const uint16_t* in, uint16_t* out)
    {
        // Both arrays can stay uninitialised: the loop fills the ni entries of v that the grid
        // needs, and w is read only after the grid routine has run.
        uint16_t v[MaxLUTChannels];
        uint16_t w[MaxLUTChannels];
        const int ni = Inputs(lut), no = Outputs(lut);
        const cToneCurve* curves = lut.inputCurves_.curves;
        for (int i = 0; i < ni; ++i)
            v[i] = EvalCurve16(in[i], curves[i].Data(), curves[i].Domain());
        lut.interp_(v, w, lut.grid_.data(), lut.params_);
        curves = lut.outputCurves_.curves;
        for (int i = 0; i < no; ++i)
            out[i] = EvalCurve16(w[i], curves[i].Data(), curves[i].Domain());
    }

    // The set's three curves when they share a domain that CurvesTetrahedralCurves3SSE2 takes.
    static bool Fusable(const cLUT::CurveSet& set, sCurveTables3& t)
    {
        // t is filled in even when the answer is false, so it is to be used only after a true
        // result. One domain is enough for all three tables because the return tests them for
        // equality.
        t.domain = set.curves[0].Domain();
        for (int i = 0; i < 3; ++i)
            t.tables[i] = set.curves[i].Data();
        return FusableCurveDomain(t.domain) && set.curves[1].Domain() == t.domain && set.curves[2].Domain() == t.domain;
    }

#if defined(__SSE2__)
    // CurvesGridCurves for three inputs and three outputs through a tetrahedral grid, where the
    // SSE2 forms may run, with fusable curve sets: the stages in one step, no call between, and
    // the cells of 8-bit input looked up.
    static void CurvesTetrahedralCurves(const cLUT& lut, const uint16_t* in, uint16_t* out)
    {
        // A template's member functions are instantiated only where they are used, so this stops
        // the build only if another channel count names this routine.
        static_assert(I == 3 && O == 3, "three inputs and three outputs");
        const cToneCurve* ic = lut.inputCurves_.curves;
        const cToneCurve* oc = lut.outputCurves_.curves;
        // The sets' domains are their curves' (SelectEvaluator saw them fusable), one load each.
        const sCurveTables3 inCurves = {{ic[0].Data(), ic[1].Data(), ic[2].Data()}, lut.inputCurves_.domain};
        const sCurveTables3 outCurves = {{oc[0].Data(), oc[1].Data(), oc[2].Data()}, lut.outputCurves_.domain};
        // The cells must belong to the present input curves and grid parameters; SelectEvaluator
        // recomputes them whenever it chooses this routine.
        CurvesTetrahedralCurves3SSE2(
            in, out, inCurves, lut.eightBitCells_.data(), lut.grid_.data(), lut.params_, outCurves);
    }
#endif

    // Runs the stages in their fixed order, testing each flag per call. The stages before the grid
    // work in v with the input count, those after it in w with the output count. The input is read
    // completely into v before out is first written.
    static void Full(const cLUT& lut, const uint16_t* in, uint16_t* out)
    {
        const int ni = Inputs(lut), no = Outputs(lut);
        const uint32_t flags = lut.flags_;
        // Matrix stages read and write the first three slots whatever the channel count.
        uint16_t v[MaxLUTChannels] = {};
        for (int i = 0; i < ni; ++i)
            v[i] = in[i];

        // The Lab encoding steps only touch channels that exist.
        if (flags & cLUT::StageLabV2ToV4) {
            for (int i = 0; i < std::min(ni, 3); ++i)
                v[i] = LabV2ToV4(v[i]);
        }
        if (flags & cLUT::StageMatrix1) {
            if (lut.grayAxisFix_)
                LUTStages::GrayAxisFix(v);
            LUTStages::Matrix(lut.matrix1_, nullptr, v);
        }
        if (flags & cLUT::StageInputCurves)
            LUTStages::Curves(lut.inputCurves_.curves, v, ni);
        if (flags & cLUT::StageMatrix3)
            LUTStages::Matrix(lut.matrix3_, &lut.offset3_, v);
        if (flags & cLUT::StageCurves3)
            LUTStages::Curves(lut.curves3_.curves, v, ni);

        // A grid with nothing after it writes the outputs itself: reading them back as one word
        // from the routine's narrow stores would stall the processor.
        constexpr uint32_t after
            = cLUT::StageCurves4 | cLUT::StageMatrix4 | cLUT::StageOutputCurves | cLUT::StageLabV4ToV2;
        if ((flags & cLUT::StageGrid) && !(flags & after)) {
            lut.interp_(v, out, lut.grid_.data(), lut.params_);
            return;
        }
        // Zeroed because matrix 4 reads three slots even with fewer outputs, and because without a
        // grid the outputs beyond the input count keep this 0.
        uint16_t w[MaxLUTChannels] = {};
        if (flags & cLUT::StageGrid) {
            lut.interp_(v, w, lut.grid_.data(), lut.params_);
        } else {
            const int n = std::min(ni, no);
            for (int i = 0; i < n; ++i)
                w[i] = v[i];
        }

        if (flags & cLUT::StageCurves4)
            LUTStages::Curves(lut.curves4_.curves, w, no);
        if (flags & cLUT::StageMatrix4)
            LUTStages::Matrix(lut.matrix4_, &lut.offset4_, w);
        if (flags & cLUT::StageOutputCurves)
            LUTStages::Curves(lut.outputCurves_.curves, w, no);
        if (flags & cLUT::StageLabV4ToV2) {
            for (int i = 0; i < std::min(no, 3); ++i)
                w[i] = LabV4ToV2(w[i]);
        }
        for (int i = 0; i < no; ++i)
            out[i] = w[i];
    }
};

namespace {

using EvalFn = cLUT::EvalFn;

// Picks the routine specialised for the channel counts 1, 3, 4 when one exists.
template <template <int, int> class Pick> EvalFn ForCounts(int inputs, int outputs, EvalFn general)
{
    // Turns the run-time counts into template arguments: the outer switch passes the input count
    // as a type, and this lambda adds the output count. Four inputs and three outputs give Pick<4,
    // 3>, while three inputs and two outputs fall back to general.
    auto byOut = [&](auto in) -> EvalFn {
        constexpr int I = decltype(in)::value;
        switch (outputs) {
        case 1:
            return Pick<I, 1>::get();
        case 3:
            return Pick<I, 3>::get();
        case 4:
            return Pick<I, 4>::get();
        default:
            return general;
        }
    };
    switch (inputs) {
    case 1:
        return byOut(std::integral_constant<int, 1>());
    case 3:
        return byOut(std::integral_constant<int, 3>());
    case 4:
        return byOut(std::integral_constant<int, 4>());
    default:
        return general;
    }
}

// The Pick structs wrap one routine each, since ForCounts can take a class template as its
// parameter but not a member function.
template <int I, int O> struct PickIdentity
{
    static EvalFn get() { return &LUTEvaluators<I, O>::Identity; }
};
template <int I, int O> struct PickCurvesGrid
{
    static EvalFn get() { return &LUTEvaluators<I, O>::CurvesGrid; }
};
template <int I, int O> struct PickCurvesGridCurves
{
    static EvalFn get() { return &LUTEvaluators<I, O>::CurvesGridCurves; }
};
// ForCounts instantiates all nine combinations of 1, 3 and 4, so the compile-time test keeps Full
// from being generated for those with a single channel.
template <int I, int O> struct PickFull
{
    // Only the 3 and 4 channel combinations are specialised.
    static EvalFn get()
    {
        if constexpr ((I == 3 || I == 4) && (O == 3 || O == 4))
            return &LUTEvaluators<I, O>::Full;
        else
            return &LUTEvaluators<0, 0>::Full;
    }
};

} // namespace

void cLUT::EvalIdentity(const cLUT& lut, const uint16_t* in, uint16_t* out)
{
    LUTEvaluators<0, 0>::Identity(lut, in, out);
}

// No scratch copy is needed here, as the grid is the sole stage and reads the caller's input
// directly.
void cLUT::EvalGrid(const cLUT& lut, const uint16_t* in, uint16_t* out)
{
    lut.interp_(in, out, lut.grid_.data(), lut.params_);
}

void cLUT::EvalCurvesGrid(const cLUT& lut, const uint16_t* in, uint16_t* out)
{
    LUTEvaluators<0, 0>::CurvesGrid(lut, in, out);
}

void cLUT::EvalFull(const cLUT& lut, const uint16_t* in, uint16_t* out)
{
    LUTEvaluators<0, 0>::Full(lut, in, out);
}

// No evaluator is selected here, so a default-constructed LUT is invalid until a setter runs.
cLUT::cLUT()
    : matrix1_(MatrixFixedIdentity())
    , matrix3_(MatrixFixedIdentity())
    , matrix4_(MatrixFixedIdentity())
{ }

// When AllocGrid refuses the sizes, the object stays as the default constructor left it, and
// IsValid reports false.
cLUT::cLUT(int gridPoints, int inputs, int outputs, bool tetrahedral)
    : cLUT()
{
    AllocGrid(gridPoints, inputs, outputs, tetrahedral);
}

const std::vector<uint16_t>& cSharedGrid::values() const
{
    // One shared empty vector gives callers a valid reference even when there is no grid.
    static const std::vector<uint16_t> none;
    return values_ ? *values_ : none;
}

void cSharedGrid::resize(size_t n)
{
    // Drops only this holder's reference; copies of the LUT that share the values keep them.
    if (n == 0)
        values_.reset();
    else
        own().resize(n, 0);
}

// The single gate to writing: it creates the vector when there is none, copies it when another LUT
// still holds it, and otherwise hands out the existing one. A pointer obtained earlier through
// data() may therefore refer to the old shared vector afterwards.
std::vector<uint16_t>& cSharedGrid::own()
{
    if (!values_) {
        values_ = std::make_shared<std::vector<uint16_t>>();
    } else if (values_.use_count() > 1) {
        values_ = std::make_shared<std::vector<uint16_t>>(*values_);
    } else {
        // The last other holder may just have let go on another thread: its reads come before
        // these writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *values_;
}

// Memberwise copying is enough because the stored routines receive the LUT as an argument and hold
// no pointer into it. The grid is shared by the copy, while the curves are copied with their sets.
cLUT::cLUT(const cLUT& other) = default;
cLUT& cLUT::operator=(const cLUT& other) = default;
cLUT::cLUT(cLUT&& other) noexcept = default;
cLUT& cLUT::operator=(cLUT&& other) noexcept = default;
cLUT::~cLUT() = default;

// Each member has to be listed here, so a new one must be added too. eval_ and eightBitCells_ have
// to travel with the curves and parameters they were derived from.
void cLUT::swap(cLUT& other) noexcept
{
    std::swap(flags_, other.flags_);
    std::swap(grayAxisFix_, other.grayAxisFix_);
    std::swap(matrix1_, other.matrix1_);
    std::swap(inputs_, other.inputs_);
    std::swap(inputCurves_, other.inputCurves_);
    std::swap(params_, other.params_);
    grid_.swap(other.grid_);
    std::swap(interp_, other.interp_);
    std::swap(outputs_, other.outputs_);
    std::swap(outputCurves_, other.outputCurves_);
    std::swap(matrix3_, other.matrix3_);
    std::swap(offset3_, other.offset3_);
    std::swap(curves3_, other.curves3_);
    std::swap(matrix4_, other.matrix4_);
    std::swap(offset4_, other.offset4_);
    std::swap(curves4_, other.curves4_);
    std::swap(tagType_, other.tagType_);
    std::swap(precision_, other.precision_);
    std::swap(eval_, other.eval_);
    eightBitCells_.swap(other.eightBitCells_);
}

bool cLUT::AllocGrid(int gridPoints, int inputs, int outputs, bool tetrahedral)
{
    // All checks come before the first assignment, which is what leaves the LUT unchanged on
    // refusal.
    if (inputs < 0 || inputs > MaxLUTChannels || outputs < 0 || outputs > MaxLUTChannels || gridPoints < 0) {
        qCritical(
            "cLUT::AllocGrid: unsupported LUT of %d inputs, %d outputs, %d points\n", inputs, outputs, gridPoints);
        return false;
    }
    uint64_t entries = 0;
    if (gridPoints != 0) {
        entries = uint64_t(outputs);
        // Stopping once the limit is passed also rules out overflow: the product is at most 2^26
        // before a multiplication by less than 2^31. A grid of 33 points, 4 inputs and 3 outputs
        // needs 33^4 * 3 = 3557763 entries and is accepted.
        for (int i = 0; i < inputs && entries <= MaxGridEntries; ++i)
            entries *= uint64_t(gridPoints);
        if (entries > MaxGridEntries) {
            qCritical(
                "cLUT::AllocGrid: unsupported LUT of %d inputs, %d outputs, %d points\n", inputs, outputs, gridPoints);
            return false;
        }
    }
    inputs_ = inputs;
    outputs_ = outputs;
    // Zero points sets the channel counts without a grid, for LUTs made of curves and matrices
    // alone. Otherwise resize keeps earlier values at the front, so a reallocated grid does not
    // start cleared.
    if (gridPoints != 0) {
        flags_ |= StageGrid;
        grid_.resize(size_t(entries));
    } else {
        flags_ &= ~uint32_t(StageGrid);
        grid_.resize(0);
    }
    // Must precede SelectEvaluator, which compares these parameters with the channel counts and
    // the grid size.
    params_.Set(gridPoints, inputs, outputs, tetrahedral);
    SelectEvaluator();
    return true;
}

cLUT::CurveSet* cLUT::Set(int which)
{
    // Casting const away is legitimate because this overload runs on a non-const LUT.
    return const_cast<CurveSet*>(static_cast<const cLUT*>(this)->Set(which));
}

const cLUT::CurveSet* cLUT::Set(int which) const
{
    switch (which) {
    case 1:
        return &inputCurves_;
    case 2:
        return &outputCurves_;
    case 3:
        return &curves3_;
    case 4:
        return &curves4_;
    default:
        return nullptr;
    }
}

const cToneCurve* cLUT::Curves(int which) const
{
    const CurveSet* set = Set(which);
    return set ? set->curves : nullptr;
}

int cLUT::CurveEntries(int which) const
{
    const CurveSet* set = Set(which);
    return set ? set->entries : 0;
}

// Shared by SetCurves and TakeCurves, which differ only in how put fills a slot. An unknown set
// number changes nothing.
template <typename Put> void cLUT::StoreCurves(int which, int entries, Put put)
{
    static constexpr uint32_t Flag[5] = {0, StageInputCurves, StageOutputCurves, StageCurves3, StageCurves4};
    CurveSet* set = Set(which);
    if (!set)
        return;
    // Sets 1 and 3 lie before the grid and hold one curve per input; sets 2 and 4 lie after it and
    // hold one per output.
    const int count = (which == 1 || which == 3) ? inputs_ : outputs_;
    if (count == 0)
        entries = 0;
    for (int i = 0; i < count; ++i) {
        put(set->curves[i], i);
        // A set is evaluated with one domain; a curve of another length is brought to it.
        set->curves[i].Resample(entries);
    }
    set->entries = entries;
    // The domain is the index of the last entry, so 256 entries give 255; an empty set gets 0
    // rather than -1.
    set->domain = entries > 0 ? entries - 1 : 0;
    flags_ |= Flag[which];
    SelectEvaluator();
}

void cLUT::SetCurves(int which, const cToneCurve* curves)
{
    const int count = (which == 1 || which == 3) ? inputs_ : outputs_;
    StoreCurves(which, count > 0 ? curves[0].EntryCount() : 0, [curves](cToneCurve& slot, int i) { slot = curves[i]; });
}

void cLUT::TakeCurves(int which, cToneCurve* curves)
{
    const int count = (which == 1 || which == 3) ? inputs_ : outputs_;
    // The entry count is evaluated as an argument, before put moves curves[0] away and leaves it
    // empty.
    StoreCurves(which, count > 0 ? curves[0].EntryCount() : 0,
        [curves](cToneCurve& slot, int i) { slot = std::move(curves[i]); });
}

void cLUT::SetMatrix(const sMatrix3Fixed& matrix)
{
    const sMatrix3Fixed identity = MatrixFixedIdentity();
    // Dropping a near-identity matrix lets SelectEvaluator choose a shorter routine. A matrix
    // whose flag is already off is left as stored.
    if (MatrixFixedEquals(matrix, identity, 1e-4f)) {
        if (flags_ & StageMatrix1)
            matrix1_ = identity;
        flags_ &= ~uint32_t(StageMatrix1);
    } else {
        flags_ |= StageMatrix1;
        matrix1_ = matrix;
    }
    SelectEvaluator();
}

void cLUT::SetMatrix(const sMatrix3& matrix)
{
    SetMatrix(MatrixFixedFromFloat(matrix));
}

void cLUT::SetMatrix1Exact(const sMatrix3Fixed& matrix)
{
    flags_ |= StageMatrix1;
    matrix1_ = matrix;
    SelectEvaluator();
}

void cLUT::SetMatrixStage(uint32_t stage, const sMatrix3Fixed& matrix, const sVector3Fixed& offset)
{
    if (stage == StageMatrix1) {
        SetMatrix(matrix);
        return;
    }
    // The tolerance applies to the matrix only; the smallest non-zero offset keeps the stage.
    const bool zeroOffset = offset.v[0] == 0 && offset.v[1] == 0 && offset.v[2] == 0;
    StoreMatrixStage(stage, matrix, offset, zeroOffset && MatrixFixedEquals(matrix, MatrixFixedIdentity(), 1e-4f));
}

void cLUT::SetMatrixStage(uint32_t stage, const sMatrix3& matrix, const float offset[3])
{
    const sMatrix3Fixed fixedMatrix = MatrixFixedFromFloat(matrix);
    if (stage == StageMatrix1) {
        SetMatrix(fixedMatrix);
        return;
    }
    sVector3Fixed fixedOffset;
    for (int i = 0; i < 3; ++i)
        fixedOffset.v[i] = RoundHalfAway(double(offset[i]) * 65536.0);
    // Tested on the floats, not on the rounded values: an offset of 1e-6 rounds to 0 in 16.16
    // fixed point, yet the stage stays on.
    const bool zeroOffset = offset[0] == 0.0f && offset[1] == 0.0f && offset[2] == 0.0f;
    StoreMatrixStage(
        stage, fixedMatrix, fixedOffset, zeroOffset && MatrixFixedEquals(fixedMatrix, MatrixFixedIdentity(), 1e-4f));
}

// Stages other than matrix 3 and 4 return before anything changes. A neutral stage that was on is
// reset to identity and zero offset, so its accessors show no stale values.
void cLUT::StoreMatrixStage(uint32_t stage, const sMatrix3Fixed& matrix, const sVector3Fixed& offset, bool neutral)
{
    sMatrix3Fixed* m;
    sVector3Fixed* o;
    if (stage == StageMatrix3) {
        m = &matrix3_;
        o = &offset3_;
    } else if (stage == StageMatrix4) {
        m = &matrix4_;
        o = &offset4_;
    } else {
        return;
    }
    if (neutral) {
        if (flags_ & stage) {
            *m = MatrixFixedIdentity();
            *o = sVector3Fixed();
        }
        flags_ &= ~stage;
    } else {
        flags_ |= stage;
        *m = matrix;
        *o = offset;
    }
    SelectEvaluator();
}

// Replaces all flags at once and moves no data, so a stage can be switched off and on again with
// its curves or matrix intact.
void cLUT::SetFlags(uint32_t flags)
{
    flags_ = flags;
    SelectEvaluator();
}

void cLUT::SetTetrahedral(bool tetrahedral)
{
    if (tetrahedral == params_.tetrahedral)
        return;
    params_.tetrahedral = tetrahedral;
    SelectEvaluator();
}

// Has to run after every change to flags, counts, curves or grid parameters. Both pointers are
// cleared first, so each early return leaves the LUT invalid instead of with a routine for its
// former state.
void cLUT::SelectEvaluator()
{
    interp_ = nullptr;
    eval_ = nullptr;
    if (flags_ & StageGrid) {
        // A grid flag without a grid of the announced size (SetFlags can set it on its own) would
        // make the interpolation read past the data: the LUT stays unusable instead.
        uint64_t entries = params_.gridPoints > 0 ? uint64_t(params_.outputs) : 0;
        for (int i = 0; i < params_.inputs && entries <= MaxGridEntries; ++i)
            entries *= uint64_t(params_.gridPoints);
        // The channel counts are compared as well, since the curve stages loop over inputs_ and
        // outputs_ while the interpolation goes by params_.
        if (entries == 0 || entries != grid_.size() || params_.inputs != inputs_ || params_.outputs != outputs_)
            return;
        interp_ = SelectInterpolation(params_);
        if (!interp_)
            return;
    }
    if ((flags_ & AllStages) == 0)
        eval_ = ForCounts<PickIdentity>(inputs_, outputs_, &EvalIdentity);
    else if (flags_ == StageGrid)
        eval_ = &EvalGrid;
    else if (flags_ == (StageGrid | StageInputCurves))
        eval_ = ForCounts<PickCurvesGrid>(inputs_, outputs_, &EvalCurvesGrid);
    else if (flags_ == (StageInputCurves | StageGrid | StageOutputCurves))
        eval_ = ForCounts<PickCurvesGridCurves>(inputs_, outputs_, &EvalFull);
    else
        eval_ = ForCounts<PickFull>(inputs_, outputs_, &EvalFull);
    // Cells located for earlier curves or grid sizes would give wrong positions. The early returns
    // above may leave old ones behind, but eval_ is null then and nothing reads them.
    eightBitCells_.clear();
#if defined(__SSE2__)
    using Evaluators33 = LUTEvaluators<3, 3>;
    sCurveTables3 inCurves, outCurves;
    // Comparing the routine already chosen establishes three inputs, three outputs and exactly the
    // curves, grid, curves stages. What remains to check is the interpolation kind, the domains
    // and whether SSE2 may be used.
    if (eval_ == &Evaluators33::CurvesGridCurves && params_.tetrahedral && params_.domain <= 0xFFFF && CMMUsesSSE2()
        && Evaluators33::Fusable(inputCurves_, inCurves) && Evaluators33::Fusable(outputCurves_, outCurves)) {
        // Room for 256 cells for each of the three inputs.
        eightBitCells_.resize(3 * 256);
        LocateEightBitInputs3(eightBitCells_.data(), inCurves, params_);
        eval_ = &Evaluators33::CurvesTetrahedralCurves;
    }
#endif
}

void cLUT::SetNode(const uint16_t* in, const uint16_t* out, int outCount, int inCount)
{
    // With input curves, an input value no longer stands for a grid position directly.
    if (flags_ & StageInputCurves)
        return;
    // A copy, so that the caller's input count serves this lookup without altering the LUT.
    sInterpolation p = params_;
    p.inputs = inCount;
    const int offset = PatchLUT(p, in);
    if (offset < 0)
        return;
    const int n = std::min(outCount, outputs_);
    if (n <= 0 || uint64_t(offset) + uint64_t(n) > grid_.size())
        return;
    // Fetched only after the checks, so that a miss does not copy a shared grid.
    uint16_t* grid = grid_.writable();
    for (int i = 0; i < n; ++i)
        grid[size_t(offset) + size_t(i)] = out[i];
}

bool cLUT::Sample(SamplerFn sampler, void* cargo, uint32_t flags)
{
    const int points = params_.gridPoints;
    const int inputs = inputs_;
    const int outputs = outputs_;
    uint64_t nodes = 1;
    for (int i = 0; i < inputs; ++i)
        nodes *= uint64_t(points > 0 ? points : 0);
    if (points <= 0 || nodes < 1)
        return true;
    // Nothing to visit unless the grid really holds every node.
    if (nodes * uint64_t(outputs) > grid_.size())
        return true;

    // The input of each node position along each axis, worked out once: the nodes are visited
    // with the last input counting fastest, as digits of an odometer.
    std::vector<uint16_t> levels(size_t(inputs) * size_t(points));
    for (int t = 0; t < inputs; ++t)
        for (int d = 0; d < points; ++d) {
            uint16_t v = NodeInput(d, points);
            // Going back through the input curve gives the device value that the curve sends to
            // this node, so the sampler sees inputs as Eval receives them.
            if (flags & SampleInputCurves)
                v = inputCurves_.curves[t].EvalReverse(v);
            levels[size_t(t) * size_t(points) + size_t(d)] = v;
        }
    const bool inspectOnly = (flags & SampleInspectOnly) != 0;
    // Inspection avoids writable(), which would copy a grid shared with another LUT. When writing,
    // values are read through the same pointer, because writable() may have moved them.
    uint16_t* grid = inspectOnly ? nullptr : grid_.writable();
    const uint16_t* values = inspectOnly ? grid_.data() : grid;
    int digits[MaxLUTChannels] = {};
    uint16_t in[MaxLUTChannels] = {};
    uint16_t out[MaxLUTChannels] = {};
    size_t index = 0;
    for (uint64_t n = 0; n < nodes; ++n, index += size_t(outputs)) {
        if (n > 0) {
            // The last input advances first and carries to the left: two inputs with 3 points
            // visit (0,0), (0,1), (0,2), (1,0). That matches the storage order, so index simply
            // grows by outputs.
            for (int t = inputs - 1; t >= 0; --t) {
                if (++digits[t] < points)
                    break;
                digits[t] = 0;
            }
        }
        for (int t = 0; t < inputs; ++t)
            in[t] = levels[size_t(t) * size_t(points) + size_t(digits[t])];
        for (int j = 0; j < outputs; ++j) {
            // The sampler finds the node's current values in out, so it can adjust them instead of
            // computing new ones.
            out[j] = values[index + size_t(j)];
            if (flags & SampleOutputCurves)
                out[j] = outputCurves_.curves[j].Eval(out[j]);
        }
        // Stopping does not undo anything: nodes visited earlier keep their new values, and this
        // one is not stored.
        if (sampler(in, out, cargo) == 0)
            return false;
        if (!inspectOnly) {
            for (int j = 0; j < outputs; ++j) {
                // The inverse curve is applied before storing, so that the output curve brings the
                // sampler's value back on evaluation, within the curves' precision.
                if (flags & SampleOutputCurves)
                    out[j] = outputCurves_.curves[j].EvalReverse(out[j]);
                grid[index + size_t(j)] = out[j];
            }
        }
    }
    return true;
}

namespace {

// The device value of x in 0..1.
uint16_t DeviceWord(float x)
{
    return RoundToWord(x * 65535.0f);
}

} // namespace

// Each round evaluates the LUT at x, estimates the slopes by finite differences and takes a Newton
// step. It ends after 30 rounds, or sooner when the error stops falling, and returns the best
// point seen. A LUT that fails the first check returns 0 with result unwritten, so 0 alone does
// not prove a match.
float cLUT::EvalReverse(const uint16_t target[4], uint16_t result[4], const uint16_t hint[4]) const
{
    if (!eval_ || inputs_ == 0 || outputs_ == 0) {
        qCritical("cLUT::EvalReverse, LUT is not valid\n");
        return 0.0f;
    }
    const sCIELab goal = LabFromEncoded(target);
    // K is held fixed throughout; only the first three channels are searched.
    const uint16_t k = inputs_ == 4 ? target[3] : 0;

    auto labAt = [&](const float x[3]) {
        uint16_t in[MaxLUTChannels] = {DeviceWord(x[0]), DeviceWord(x[1]), DeviceWord(x[2]), k};
        uint16_t out[MaxLUTChannels] = {};
        eval_(*this, in, out);
        return LabFromEncoded(out);
    };

    float x[3] = {0.3f, 0.3f, 0.3f};
    // The fourth hint value acts as a switch: when it is 0 the hint is ignored and the search
    // starts from 0.3 in each channel.
    if (hint && hint[3] != 0) {
        for (int i = 0; i < 3; ++i)
            x[i] = float(hint[i]) / 65535.0f;
    }
    float bestError = 1e20f;
    uint16_t best[4] = {0, 0, 0, k};

    for (int iteration = 0; iteration < 30; ++iteration) {
        const sCIELab fx = labAt(x);
        const float e = DeltaE(fx, goal);
        // Also stops on a NaN error.
        if (!(e < bestError))
            break;
        bestError = e;
        best[0] = DeviceWord(x[0]);
        best[1] = DeviceWord(x[1]);
        best[2] = DeviceWord(x[2]);

        sMatrix3 jacobian;
        for (int j = 0; j < 3; ++j) {
            float xd[3] = {x[0], x[1], x[2]};
            // Near the upper end the step goes backwards so the probe stays within 0..1; dividing
            // by the signed step keeps the slope's sign right. A step of 0.001 is about 66 device
            // words, enough to show through 16-bit rounding.
            const float step = xd[j] < 0.999f ? 0.001f : -0.001f;
            xd[j] += step;
            const sCIELab fd = labAt(xd);
            jacobian.m[0][j] = (fd.L - fx.L) / step;
            jacobian.m[1][j] = (fd.a - fx.a) / step;
            jacobian.m[2][j] = (fd.b - fx.b) / step;
        }
        sMatrix3 inverse;
        // A singular matrix, as where the output does not react to some channel, gives no
        // direction; the best point so far is returned.
        if (!MatrixInverse(jacobian, inverse))
            break;
        // sCIEXYZ serves here as a plain triple: it carries the Lab error in and the device
        // correction out.
        const sCIEXYZ delta = MatrixEval(inverse, sCIEXYZ{fx.L - goal.L, fx.a - goal.a, fx.b - goal.b});
        x[0] = ClampFloat(x[0] - delta.X, 0.0f, 1.0f);
        x[1] = ClampFloat(x[1] - delta.Y, 0.0f, 1.0f);
        x[2] = ClampFloat(x[2] - delta.Z, 0.0f, 1.0f);
    }
    // Four words are written even for three inputs, so result needs room for all of them; the last
    // is then 0.
    std::memcpy(result, best, sizeof(best));
    return bestError;
}

} // namespace Vemar::CMM
