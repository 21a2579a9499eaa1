#pragma once

#include "cmm/ColorFormat.h"
#include "cmm/LUT.h"
#include "cmm/MatShaper.h"
#include "cmm/Precalc8.h"
#include "foundation/RefCounted.h"

#include <array>
#include <cstdint>

// The colour transform: from an input profile and format word to an output profile and format
// word, for one rendering intent, with creation flags and an optional proof profile. It converts
// one 16-bit working pixel (ColorFormat.h) at a time through one evaluation entry; by default the
// whole pipeline is sampled into one grid at construction. A transform that could not be built
// keeps an empty entry (IsValid() false) after a critical message. Immutable after construction
// except for Recreate, which must not overlap an evaluation of the same transform.

namespace Vemar::CMM {

class cProfile;

// Rendering intents.
enum Intent : int
{
    IntentPerceptual = 0,
    IntentRelativeColorimetric = 1,
    IntentSaturation = 2,
    IntentAbsoluteColorimetric = 3,
};

// Creation flags.
namespace XFormFlag {
constexpr uint32_t GamutCheck = 0x1;
constexpr uint32_t SoftProofing = 0x2;
constexpr uint32_t BlackPointCompensation = 0x4;
constexpr uint32_t PreserveBlack = 0x8;
constexpr uint32_t IgnoreInputLUT = 0x10;
constexpr uint32_t IgnoreOutputLUT = 0x20;
constexpr uint32_t NoPrecalculation = 0x40;
constexpr uint32_t HighResolution = 0x80;
constexpr uint32_t LowResolution = 0x100;
constexpr uint32_t NoWhiteFixup = 0x200;
constexpr uint32_t NoPrelinearization = 0x400;
} // namespace XFormFlag

class cXForm : public Vemar::RefCounted<Vemar::MultiThreadedLocks>
{
public:
    using ptr_t = Vemar::IntrusivePtr<cXForm>;
    // (transform, working pixel in, working pixel out); also the type of the two stage entries.
    using EvalFn = void (*)(const cXForm& xform, const uint16_t* in, uint16_t* out);

    cXForm();
    cXForm(const cProfile* input, cColorFormat inputFormat, const cProfile* output, cColorFormat outputFormat,
        int intent, uint32_t flags, const cProfile* proof = nullptr, int proofingIntent = IntentRelativeColorimetric);
    cXForm(const cXForm& other);
    cXForm& operator=(const cXForm&) = delete;
    ~cXForm() override;

    // Builds a transform from the arguments and exchanges it with this one; handles stay valid.
    void Recreate(const cProfile* input, cColorFormat inputFormat, const cProfile* output,
        cColorFormat outputFormat, int intent, uint32_t flags, const cProfile* proof = nullptr,
        int proofingIntent = IntentRelativeColorimetric);
    // Exchanges every field but the reference count.
    void swap(cXForm& other);

    bool IsValid() const { return eval_ != nullptr; }
    EvalFn Evaluator() const { return eval_; }
    // One working pixel; only on a valid transform.
    void Eval(const uint16_t* in, uint16_t* out) const { eval_(*this, in, out); }

    uint32_t Flags() const { return flags_; }
    cColorFormat InputFormat() const { return inputFormat_; }
    cColorFormat OutputFormat() const { return outputFormat_; }
    int Intent() const { return intent_; }
    int ProofingIntent() const { return proofingIntent_; }
    uint32_t InputColorSpace() const { return inputSpace_; }
    uint32_t OutputColorSpace() const { return outputSpace_; }
    const cLUT& PrecalculatedLUT() const { return precalc_; }
    const sMatShaper& JointShaper() const { return jointShaper_; }
    const sPCSConversion& FirstPCSConversion() const { return pcs1_; }
    // The 8-bit fast path of a grid-only precalculated transform, or null.
    const cPrecalc8* Fast8() const { return fast8_.get(); }

    // Samples the transform's present evaluation into target (a grid sized by the input colour
    // space and the resolution flags). False, and target empty, when sampling fails.
    bool Precalculate(cLUT& target, uint32_t flags) const;
    // Sets the precalculated grid's node of the input white to the output white.
    bool FixWhiteMisalignment();

    // Evaluation entries (public so tests can tell which one a transform chose).
    static void EvalPipeline16(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void EvalJointShaper16(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void EvalPrecalc16(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void EvalPrecalcTrilinear16(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void EvalPrecalcTetrahedral16(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void EvalPrecalcGamutCheck16(const cXForm& x, const uint16_t* in, uint16_t* out);

private:
    // The pipeline without its gamut check: what precalculation samples.
    static void EvalPipelineUnchecked16(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void RunPipeline(const cXForm& x, const uint16_t* in, uint16_t* out, bool gamutCheck);
    static void EvalInputLUT(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void EvalInputShaper(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void EvalOutputLUT(const cXForm& x, const uint16_t* in, uint16_t* out);
    static void EvalOutputShaper(const cXForm& x, const uint16_t* in, uint16_t* out);

    void Build(const cProfile* input, const cProfile* output, const cProfile* proof);
    void CreateFromDeviceLink(const cProfile& link, const cProfile* output, const cProfile* proof);
    bool SetupProofing(const cProfile& proof, const cProfile& labRef, int32_t& outputTag);
    bool BuildStages(const cProfile& input, int32_t inputTag, const cProfile& output, int32_t outputTag,
        const cProfile* proof);
    void SetupPCSConversion(const cProfile& input, const cProfile& output, const cProfile* proof,
        const cProfile& labRef, bool blackPointCompensation);
    bool PrecalculateBlackPreserving(cLUT& target, const cProfile& input, const cProfile& output,
        const cProfile& labRef, uint32_t flags) const;
    void SelectEvaluator();
    void WriteOutputWhite(uint16_t* out) const;
    void WriteAlarm(uint16_t* out) const;

    uint32_t flags_ = 0;
    cColorFormat inputFormat_ = 0;
    cColorFormat outputFormat_ = 0;
    bool inputV4_ = false;
    bool outputV4_ = false;
    int intent_ = -1;
    int proofingIntent_ = -1;
    std::array<uint16_t, 4> outputWhite_{}; // zero where the output space has no white
    uint32_t inputSpace_ = 0xFFFFFFFFu;
    uint32_t outputSpace_ = 0xFFFFFFFFu;
    EvalFn eval_ = nullptr;
    EvalFn inputStage_ = nullptr;
    sPCSConversion pcs1_;
    sPCSConversion pcs2_;
    EvalFn outputStage_ = nullptr;
    cLUT inputLUT_;
    cLUT outputLUT_;
    cLUT gamutCheck_; // pipeline gamut check, over Lab
    cLUT preview_;
    cLUT precalc_;
    cLUT precalcGamutCheck_; // over input device values
    sMatShaper inputShaper_;
    sMatShaper outputShaper_;
    sMatShaper jointShaper_;
    int inputPCSKind_ = -1;
    int proofPCSKind_ = -1;
    int outputPCSKind_ = -1;
    float adaptationState_ = 0.0f;
    bool proofUsed_ = false;
    std::shared_ptr<const cPrecalc8> fast8_; // shared read-only between copies
};

// The 16-bit white and black of a colour space and its channel count; false for spaces without
// known end points (white and black untouched).
bool EndPointsBySpace(uint32_t space, const uint16_t*& white, const uint16_t*& black, int& channels);
int ChannelsOfColorSpace(uint32_t space);
// 1 Lab, 0 XYZ; any other connection space logs "Invalid PCS\n" and counts as XYZ.
int ProfilePCSKind(const cProfile& profile);
// Grid points of a precalculated LUT for an input colour space and the resolution flags.
int GridPointsForColorSpace(uint32_t space, uint32_t flags);

// Process-wide settings, read while transforms are built (no lock: set them before).
void SetAlarmCodes(int r, int g, int b);
void GetAlarmCodes(int& r, int& g, int& b);
uint32_t GetAlarmColor();
const uint16_t* AlarmCodes();
// A negative state leaves the setting unchanged; returns the previous value.
float SetAdaptationState(float state);
int SetBlackPreservationStrategy(int strategy);
int BlackPreservationStrategy();
float AdaptationState();

} // namespace Vemar::CMM
