#include "cmm/XForm.h"

#include "cmm/BlackPoint.h"
#include "cmm/BuiltinProfiles.h"
#include "cmm/ColorMath.h"
#include "cmm/Precalculation.h"
#include "cmm/Profile.h"
#include "cmm/Signatures.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace Vemar::CMM {

// --- process-wide settings ---

namespace {

uint16_t g_alarmCodes[3] = {0x8FFF, 0x8FFF, 0x8FFF};
float g_adaptationState = 0.0f;
int g_blackPreservationStrategy = 0;

uint16_t ClampByte(int v)
{
    return uint16_t(std::clamp(v, 0, 255));
}

} // namespace

void SetAlarmCodes(int r, int g, int b)
{
    g_alarmCodes[0] = uint16_t(ClampByte(r) * 257);
    g_alarmCodes[1] = uint16_t(ClampByte(g) * 257);
    g_alarmCodes[2] = uint16_t(ClampByte(b) * 257);
}

void GetAlarmCodes(int& r, int& g, int& b)
{
    r = (g_alarmCodes[0] + 127) / 257;
    g = (g_alarmCodes[1] + 127) / 257;
    b = (g_alarmCodes[2] + 127) / 257;
}

uint32_t GetAlarmColor()
{
    int r, g, b;
    GetAlarmCodes(r, g, b);
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

const uint16_t* AlarmCodes()
{
    return g_alarmCodes;
}

float SetAdaptationState(float state)
{
    const float previous = g_adaptationState;
    if (state >= 0.0f)
        g_adaptationState = state;
    return previous;
}

float AdaptationState()
{
    return g_adaptationState;
}

int SetBlackPreservationStrategy(int strategy)
{
    return std::exchange(g_blackPreservationStrategy, strategy);
}

int BlackPreservationStrategy()
{
    return g_blackPreservationStrategy;
}

// --- colour spaces ---

bool EndPointsBySpace(uint32_t space, const uint16_t*& white, const uint16_t*& black, int& channels)
{
    static const uint16_t grayWhite[4] = {0xFFFF}, grayBlack[4] = {0};
    static const uint16_t rgbWhite[4] = {0xFFFF, 0xFFFF, 0xFFFF}, rgbBlack[4] = {0, 0, 0};
    static const uint16_t labWhite[4] = {0xFF00, 0x8000, 0x8000}, labBlack[4] = {0, 0x8000, 0x8000};
    static const uint16_t cmykWhite[4] = {0, 0, 0, 0}, cmykBlack[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    static const uint16_t cmyWhite[4] = {0, 0, 0}, cmyBlack[4] = {0xFFFF, 0xFFFF, 0xFFFF};
    struct Entry
    {
        uint32_t space;
        const uint16_t* white;
        const uint16_t* black;
        int channels;
    };
    static const Entry table[] = {
        {MakeSignature("GRAY"), grayWhite, grayBlack, 1},
        {MakeSignature("RGB "), rgbWhite, rgbBlack, 3},
        {MakeSignature("Lab "), labWhite, labBlack, 3},
        {MakeSignature("CMYK"), cmykWhite, cmykBlack, 4},
        {MakeSignature("CMY "), cmyWhite, cmyBlack, 3},
    };
    for (const Entry& e : table) {
        if (e.space == space) {
            white = e.white;
            black = e.black;
            channels = e.channels;
            return true;
        }
    }
    channels = 0;
    return false;
}

int ChannelsOfColorSpace(uint32_t space)
{
    if (space == MakeSignature("2CLR"))
        return 2;
    if (space == MakeSignature("4CLR") || space == MakeSignature("CMYK") || space == MakeSignature("LuvK"))
        return 4;
    if (space == MakeSignature("GRAY"))
        return 1;
    const char digits[] = "56789ABCDEF";
    for (int i = 0; i < 11; ++i) {
        if (space == MakeSignature(digits[i], 'C', 'L', 'R') || space == MakeSignature('M', 'C', 'H', digits[i]))
            return 5 + i;
    }
    return 3;
}

int ProfilePCSKind(const cProfile& profile)
{
    if (profile.PCS() == MakeSignature("Lab "))
        return sPCSConversion::Lab;
    if (profile.PCS() != MakeSignature("XYZ "))
        qCritical("Invalid PCS\n");
    return sPCSConversion::XYZ;
}

int GridPointsForColorSpace(uint32_t space, uint32_t flags)
{
    const int n = ChannelsOfColorSpace(space);
    const int column = n == 1 ? 0 : (n <= 3 ? 1 : (n == 4 ? 2 : 3));
    static const int high[4] = {49, 49, 23, 7};
    static const int low[4] = {33, 17, 17, 6};
    static const int normal[4] = {33, 33, 17, 7};
    if (flags & XFormFlag::HighResolution)
        return high[column];
    if (flags & XFormFlag::LowResolution)
        return low[column];
    return normal[column];
}

namespace {

// The format word names the profile's colour space (or none).
bool FormatMatchesSpace(cColorFormat format, uint32_t space)
{
    const int code = ColorFormat::Space(format);
    return code == 0 || SignatureFromColorSpace(code) == space;
}

// A word must carry exactly the colour channels of its space: the stages read and write that many.
bool FormatChannelsMatch(cColorFormat format, uint32_t space, const char* side)
{
    const int expected = ChannelsOfColorSpace(space);
    if (ColorFormat::Channels(format) == expected)
        return true;
    qCritical("%s format has %d colour channels, its colour space has %d\n", side, ColorFormat::Channels(format),
        expected);
    return false;
}

bool IsSpace(uint32_t space, const char (&s)[5])
{
    return space == MakeSignature(s);
}

// A LUT from a profile fits a side of the pipeline when it has the channel counts that side reads
// and writes, so no stage reads or writes past the working pixel.
bool LUTFits(const cLUT& lut, int inputs, int outputs)
{
    return lut.IsValid() && lut.Inputs() == inputs && lut.Outputs() == outputs;
}

} // namespace

// --- construction ---

cXForm::cXForm()
    : adaptationState_(g_adaptationState)
{ }

cXForm::cXForm(const cXForm& other)
    : Vemar::RefCounted<Vemar::MultiThreadedLocks>(other)
    , flags_(other.flags_)
    , inputFormat_(other.inputFormat_)
    , outputFormat_(other.outputFormat_)
    , inputV4_(other.inputV4_)
    , outputV4_(other.outputV4_)
    , intent_(other.intent_)
    , proofingIntent_(other.proofingIntent_)
    , outputWhite_(other.outputWhite_)
    , inputSpace_(other.inputSpace_)
    , outputSpace_(other.outputSpace_)
    , eval_(other.eval_)
    , inputStage_(other.inputStage_)
    , pcs1_(other.pcs1_)
    , pcs2_(other.pcs2_)
    , outputStage_(other.outputStage_)
    , inputLUT_(other.inputLUT_)
    , outputLUT_(other.outputLUT_)
    , gamutCheck_(other.gamutCheck_)
    , preview_(other.preview_)
    , precalc_(other.precalc_)
    , precalcGamutCheck_(other.precalcGamutCheck_)
    , inputShaper_(other.inputShaper_)
    , outputShaper_(other.outputShaper_)
    , jointShaper_(other.jointShaper_)
    , inputPCSKind_(other.inputPCSKind_)
    , proofPCSKind_(other.proofPCSKind_)
    , outputPCSKind_(other.outputPCSKind_)
    , adaptationState_(other.adaptationState_)
    , proofUsed_(other.proofUsed_)
    , fast8_(other.fast8_)
{ }

cXForm::~cXForm()
{
    eval_ = nullptr;
}

void cXForm::swap(cXForm& o)
{
    using std::swap;
    swap(flags_, o.flags_);
    swap(inputFormat_, o.inputFormat_);
    swap(outputFormat_, o.outputFormat_);
    swap(inputV4_, o.inputV4_);
    swap(outputV4_, o.outputV4_);
    swap(intent_, o.intent_);
    swap(proofingIntent_, o.proofingIntent_);
    swap(outputWhite_, o.outputWhite_);
    swap(inputSpace_, o.inputSpace_);
    swap(outputSpace_, o.outputSpace_);
    swap(eval_, o.eval_);
    swap(inputStage_, o.inputStage_);
    swap(pcs1_, o.pcs1_);
    swap(pcs2_, o.pcs2_);
    swap(outputStage_, o.outputStage_);
    inputLUT_.swap(o.inputLUT_);
    outputLUT_.swap(o.outputLUT_);
    gamutCheck_.swap(o.gamutCheck_);
    preview_.swap(o.preview_);
    precalc_.swap(o.precalc_);
    precalcGamutCheck_.swap(o.precalcGamutCheck_);
    swap(inputShaper_, o.inputShaper_);
    swap(outputShaper_, o.outputShaper_);
    swap(jointShaper_, o.jointShaper_);
    swap(inputPCSKind_, o.inputPCSKind_);
    swap(proofPCSKind_, o.proofPCSKind_);
    swap(outputPCSKind_, o.outputPCSKind_);
    swap(adaptationState_, o.adaptationState_);
    swap(proofUsed_, o.proofUsed_);
    swap(fast8_, o.fast8_);
}

void cXForm::Recreate(const cProfile* input, cColorFormat inputFormat, const cProfile* output,
    cColorFormat outputFormat, int intent, uint32_t flags, const cProfile* proof, int proofingIntent)
{
    cXForm fresh(input, inputFormat, output, outputFormat, intent, flags, proof, proofingIntent);
    swap(fresh);
}

cXForm::cXForm(const cProfile* input, cColorFormat inputFormat, const cProfile* output, cColorFormat outputFormat,
    int intent, uint32_t flags, const cProfile* proof, int proofingIntent)
    : flags_(flags)
    , inputFormat_(inputFormat)
    , outputFormat_(outputFormat)
    , intent_(intent)
    , proofingIntent_(proofingIntent)
    , adaptationState_(g_adaptationState)
{
    if (unsigned(intent) > 3u || unsigned(proofingIntent) > 3u) {
        qCritical("CreateTransform: intent mismatch\n");
        return;
    }
    if (!input) {
        qCritical("Input profile cannot be NULL!\n");
        return;
    }
    // Format words describe the caller's buffers: a word the pixel routines cannot serve is refused
    // here, before anything could read or write with it.
    if (!IsSupportedColorFormat(inputFormat) || !IsSupportedColorFormat(outputFormat))
        return;
    if (input->DeviceClass() == MakeSignature("nmcl")) {
        if (inputFormat != FMT_NAMED_COLOR_INDEX)
            qCritical("Named color needs FMT_NAMED_COLOR_INDEX\n");
        return;
    }
    if (input->DeviceClass() == MakeSignature("link")) {
        CreateFromDeviceLink(*input, output, proof);
        return;
    }
    Build(input, output, proof);
}

void cXForm::CreateFromDeviceLink(const cProfile& link, const cProfile* output, const cProfile* proof)
{
    if (!FormatMatchesSpace(inputFormat_, link.ColorSpace())) {
        qCritical("Device link is operating on wrong colorspace on input\n");
        return;
    }
    if (!FormatMatchesSpace(outputFormat_, link.PCS())) {
        qCritical("Device link is operating on wrong colorspace on output\n");
        return;
    }
    if (proof)
        qCritical("Proofing not supported on device link transforms\n");
    if (output)
        qCritical("Output Profile profile should be NULL, since this is a device-link transform\n");
    if (!FormatChannelsMatch(inputFormat_, link.ColorSpace(), "Input")
        || !FormatChannelsMatch(outputFormat_, link.PCS(), "Output"))
        return;
    cLUT* lut = nullptr;
    if (!link.FindTag(TagSig("A2B0"), lut)
        || !LUTFits(*lut, ChannelsOfColorSpace(link.ColorSpace()), ChannelsOfColorSpace(link.PCS()))) {
        qCritical("Noncompliant device-link profile\n");
        return;
    }
    precalc_ = *lut;
    inputPCSKind_ = proofPCSKind_ = outputPCSKind_ = -1;
    inputSpace_ = link.ColorSpace();
    outputSpace_ = link.PCS();
    if (IsSpace(inputSpace_, "RGB ") || IsSpace(inputSpace_, "CMY "))
        precalc_.SetTetrahedral(true);
    SelectEvaluator();
}

void cXForm::Build(const cProfile* inputP, const cProfile* outputP, const cProfile* proof)
{
    const cProfile& input = *inputP;
    if (!FormatMatchesSpace(inputFormat_, input.ColorSpace())) {
        qCritical("Input profile is operating on wrong colorspace\n");
        return;
    }
    inputSpace_ = input.ColorSpace();
    if (!outputP) {
        qCritical("Output profile cannot be NULL!\n");
        return;
    }
    const cProfile& output = *outputP;
    if (output.DeviceClass() == MakeSignature("nmcl")) {
        qCritical("Named color profiles are not supported as output\n");
        return;
    }
    if (!FormatMatchesSpace(outputFormat_, output.ColorSpace())) {
        qCritical("Output profile is operating on wrong colorspace\n");
        return;
    }
    outputSpace_ = output.ColorSpace();
    const uint16_t* white = nullptr;
    const uint16_t* black = nullptr;
    int channels = 0;
    outputWhite_ = {};
    if (EndPointsBySpace(outputSpace_, white, black, channels))
        std::copy(white, white + channels, outputWhite_.begin());
    if (!FormatChannelsMatch(inputFormat_, inputSpace_, "Input")
        || !FormatChannelsMatch(outputFormat_, outputSpace_, "Output"))
        return;

    inputV4_ = input.Version() > 0x3FFFFFFu;
    outputV4_ = output.Version() > 0x3FFFFFFu;
    inputPCSKind_ = ProfilePCSKind(input);
    outputPCSKind_ = ProfilePCSKind(output);

    int32_t inputTag = IntentTag(intent_, 0);
    if (!input.HasTag(inputTag))
        inputTag = intent_ >= 1 && input.HasTag(TagSig("A2B0")) ? TagSig("A2B0") : 0;
    int32_t outputTag = IntentTag(intent_, 1);

    const sCIExyY d50 = xyYFromXYZ(D50XYZ);
    const cProfile::ptr_t labRef = MakeLabProfile(&d50);

    if (proof && !SetupProofing(*proof, *labRef, outputTag))
        proof = nullptr;
    proofUsed_ = proof != nullptr;

    if (flags_ & XFormFlag::IgnoreInputLUT)
        inputTag = 0;
    if (flags_ & XFormFlag::IgnoreOutputLUT) {
        outputTag = 0;
    } else if (outputTag && !output.HasTag(outputTag)) {
        int32_t fallback = TagSig("B2A0");
        if (output.DeviceClass() == MakeSignature("abst") && !output.HasTag(fallback))
            fallback = TagSig("A2B0");
        outputTag = output.HasTag(fallback) ? fallback : 0;
    }

    eval_ = &cXForm::EvalPipeline16;
    if (!BuildStages(input, inputTag, output, outputTag, proof)) {
        eval_ = nullptr;
        return;
    }
    SetupPCSConversion(input, output, proof, *labRef, (flags_ & XFormFlag::BlackPointCompensation) != 0);
    if (flags_ & XFormFlag::NoPrecalculation)
        return;

    cLUT lut;
    if (IsSpace(inputSpace_, "CMYK") && IsSpace(outputSpace_, "CMYK") && (flags_ & XFormFlag::PreserveBlack))
        PrecalculateBlackPreserving(lut, input, output, *labRef, flags_);
    if (!lut.IsValid())
        Precalculate(lut, flags_);
    if (proof && (flags_ & XFormFlag::GamutCheck))
        ComputeGamutCheck(precalcGamutCheck_, &input, *proof, intent_, *labRef);
    if (!lut.IsValid()) {
        eval_ = nullptr;
        qCritical("Cannot precalculate %d->%d channels transform!\n", ColorFormat::Channels(inputFormat_),
            ColorFormat::Channels(outputFormat_));
        return;
    }
    if (IsSpace(inputSpace_, "RGB ") || IsSpace(inputSpace_, "CMY "))
        lut.SetTetrahedral(true);
    precalc_ = std::move(lut);
    if (!(flags_ & XFormFlag::NoWhiteFixup))
        FixWhiteMisalignment();
    SelectEvaluator();
}

bool cXForm::SetupProofing(const cProfile& proof, const cProfile& labRef, int32_t& outputTag)
{
    if (flags_ & XFormFlag::SoftProofing) {
        outputTag = IntentTag(proofingIntent_, 1);
        proofPCSKind_ = sPCSConversion::Lab;
        ComputePreview(preview_, proof, intent_ == IntentAbsoluteColorimetric ? 1 : intent_, labRef);
        if (!preview_.IsValid()) {
            int32_t tag = IntentTag(intent_, 2);
            if (!proof.HasTag(tag))
                tag = intent_ >= 1 ? TagSig("pre0") : 0;
            cLUT* lut = nullptr;
            if (tag && proof.FindTag(tag, lut) && LUTFits(*lut, 3, 3)) {
                preview_ = *lut;
                proofPCSKind_ = ProfilePCSKind(proof);
            } else {
                qCritical("Sorry, the proof profile has not previewing capabilities\n");
                proofPCSKind_ = -1;
                return false;
            }
        }
    }
    if ((flags_ & XFormFlag::GamutCheck) && (flags_ & XFormFlag::NoPrecalculation)) {
        proofPCSKind_ = sPCSConversion::Lab;
        ComputeGamutCheck(gamutCheck_, nullptr, proof, intent_, labRef);
        if (!gamutCheck_.IsValid()) {
            cLUT* lut = nullptr;
            if (proof.FindTag(TagSig("gamt"), lut) && LUTFits(*lut, 3, 1))
                gamutCheck_ = *lut;
            else
                qCritical("Sorry, the proof profile has not gamut checking capabilities\n");
        }
    }
    return true;
}

bool cXForm::BuildStages(
    const cProfile& input, int32_t inputTag, const cProfile& output, int32_t outputTag, const cProfile* proof)
{
    if (input.DeviceClass() == MakeSignature("nmcl"))
        return false;
    if (!inputTag) {
        if (!outputTag && !proof && intent_ != IntentAbsoluteColorimetric && IsSpace(inputSpace_, "RGB ")
            && IsSpace(outputSpace_, "RGB ") && !(flags_ & XFormFlag::BlackPointCompensation)) {
            jointShaper_ = BuildJointShaper(input, output);
            if (!jointShaper_.IsUsable()) {
                qCritical("Unable to smelt shaper-matrix, required tags missing");
                return false;
            }
            eval_ = &cXForm::EvalJointShaper16;
            inputPCSKind_ = outputPCSKind_ = sPCSConversion::XYZ;
            return true;
        }
        inputStage_ = &cXForm::EvalInputShaper;
        inputShaper_ = BuildInputShaper(input);
        if (!inputShaper_.IsUsable()) {
            qCritical("Profile is unsuitable for input");
            return false;
        }
        inputPCSKind_ = sPCSConversion::XYZ;
    } else {
        inputStage_ = &cXForm::EvalInputLUT;
        cLUT* lut = nullptr;
        if (!input.FindTag(inputTag, lut) || !LUTFits(*lut, ChannelsOfColorSpace(inputSpace_), 3)) {
            qCritical("Profile is unsuitable for input");
            return false;
        }
        inputLUT_ = *lut;
    }
    if (outputTag) {
        outputStage_ = &cXForm::EvalOutputLUT;
        cLUT* lut = nullptr;
        if (!output.FindTag(outputTag, lut) || !LUTFits(*lut, 3, ChannelsOfColorSpace(outputSpace_))) {
            qCritical("Profile is unsuitable for output");
            return false;
        }
        outputLUT_ = *lut;
        return true;
    }
    outputStage_ = &cXForm::EvalOutputShaper;
    outputShaper_ = BuildOutputShaper(output);
    if (!outputShaper_.IsUsable()) {
        qCritical("Profile is unsuitable for output");
        return false;
    }
    outputPCSKind_ = sPCSConversion::XYZ;
    return true;
}

namespace {

sPCSConversion::Side SideOf(const cProfile& p, int kind)
{
    sPCSConversion::Side s;
    s.kind = kind;
    s.illuminant = p.Illuminant();
    s.mediaWhite = p.MediaWhitePoint();
    s.blackPoint = p.BlackPoint();
    s.adaptation = p.AdaptationMatrixOf();
    return s;
}

bool SameXYZ(const sCIEXYZ& a, const sCIEXYZ& b)
{
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

} // namespace

void cXForm::SetupPCSConversion(const cProfile& input, const cProfile& output, const cProfile* proof,
    const cProfile& labRef, bool blackPointCompensation)
{
    sPCSConversion::Side in = SideOf(input, inputPCSKind_);
    sPCSConversion::Side out = SideOf(output, outputPCSKind_);
    if (proof && (preview_.IsValid() || gamutCheck_.IsValid())) {
        sPCSConversion::Side pr = SideOf(*proof, proofPCSKind_);
        bool bpc = blackPointCompensation;
        if (bpc) {
            DetectBlackPoint(pr.blackPoint, *proof, intent_, false, labRef);
            DetectBlackPoint(in.blackPoint, input, intent_, false, labRef);
            DetectBlackPoint(out.blackPoint, output, intent_, false, labRef);
            if (SameXYZ(in.blackPoint, pr.blackPoint))
                bpc = false;
        }
        pcs1_.Setup(intent_ == IntentAbsoluteColorimetric, in, pr, bpc, adaptationState_);
        pcs2_.Setup(proofingIntent_ == IntentAbsoluteColorimetric, pr, out, false, 0.0f);
        return;
    }
    bool bpc = blackPointCompensation;
    if ((intent_ == IntentPerceptual || intent_ == IntentSaturation) && (inputV4_ || outputV4_))
        bpc = true;
    if (intent_ == IntentAbsoluteColorimetric || input.DeviceClass() == MakeSignature("link")
        || output.DeviceClass() == MakeSignature("link"))
        bpc = false;
    if (bpc) {
        DetectBlackPoint(in.blackPoint, input, intent_, false, labRef);
        DetectBlackPoint(out.blackPoint, output, intent_, false, labRef);
        if (SameXYZ(in.blackPoint, out.blackPoint))
            bpc = false;
    }
    pcs1_.Setup(intent_ == IntentAbsoluteColorimetric, in, out, bpc, adaptationState_);
}

bool cXForm::FixWhiteMisalignment()
{
    if (!precalc_.IsValid() || intent_ == IntentAbsoluteColorimetric
        || (proofUsed_ && proofingIntent_ == IntentAbsoluteColorimetric))
        return false;
    const uint16_t *inWhite = nullptr, *inBlack = nullptr, *outWhite = nullptr, *outBlack = nullptr;
    int inChannels = 0, outChannels = 0;
    if (!EndPointsBySpace(inputSpace_, inWhite, inBlack, inChannels)
        || !EndPointsBySpace(outputSpace_, outWhite, outBlack, outChannels))
        return false;
    precalc_.SetNode(inWhite, outWhite, outChannels, inChannels);
    return true;
}

void cXForm::SelectEvaluator()
{
    fast8_.reset();
    if ((flags_ & XFormFlag::GamutCheck) && precalcGamutCheck_.IsValid())
        eval_ = &cXForm::EvalPrecalcGamutCheck16;
    else if (precalc_.Flags() == cLUT::StageGrid && precalc_.Interpolation())
        eval_ = precalc_.GridParams().tetrahedral && precalc_.Inputs() == 3 ? &cXForm::EvalPrecalcTetrahedral16
                                                                            : &cXForm::EvalPrecalcTrilinear16;
    else
        eval_ = &cXForm::EvalPrecalc16;
    // The 8-bit fast path interpolates as the grid does: tetrahedrally over three inputs, and over
    // four as two tetrahedral slices.
    const bool gridEval = eval_ != &cXForm::EvalPrecalcGamutCheck16;
    const bool tetrahedralGrid
        = gridEval && ((precalc_.GridParams().tetrahedral && precalc_.Inputs() == 3) || precalc_.Inputs() == 4);
    if (tetrahedralGrid)
        fast8_ = cPrecalc8::Build(precalc_);
}

// --- evaluation ---

void cXForm::WriteOutputWhite(uint16_t* out) const
{
    for (int i = 0; i < 4; ++i)
        out[i] = outputWhite_[size_t(i)];
}

void cXForm::WriteAlarm(uint16_t* out) const
{
    out[0] = g_alarmCodes[0];
    out[1] = g_alarmCodes[1];
    out[2] = g_alarmCodes[2];
    out[3] = 0;
}

void cXForm::EvalInputLUT(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    x.inputLUT_.Eval(in, out);
}

void cXForm::EvalInputShaper(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    x.inputShaper_.Eval(in, out);
}

void cXForm::EvalOutputLUT(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    x.outputLUT_.Eval(in, out);
}

void cXForm::EvalOutputShaper(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    x.outputShaper_.Eval(in, out);
}

namespace {

bool AllOnes(const uint16_t* v)
{
    return v[0] == 0xFFFF && v[1] == 0xFFFF && v[2] == 0xFFFF;
}

} // namespace

void cXForm::EvalPipeline16(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    RunPipeline(x, in, out, true);
}

void cXForm::EvalPipelineUnchecked16(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    RunPipeline(x, in, out, false);
}

void cXForm::RunPipeline(const cXForm& x, const uint16_t* in, uint16_t* out, bool gamutCheck)
{
    uint16_t p1[MaxLUTChannels] = {}, p2[MaxLUTChannels] = {};
    x.inputStage_(x, in, p1);
    if (x.pcs1_.HasRoutine()) {
        x.pcs1_.Eval(p1, p2);
        if (AllOnes(p2)) {
            x.WriteOutputWhite(out);
            return;
        }
    } else {
        std::copy(p1, p1 + 3, p2);
    }
    if (gamutCheck && x.gamutCheck_.IsValid()) {
        uint16_t g[MaxLUTChannels] = {};
        x.gamutCheck_.Eval(p2, g);
        if (g[0] >= 1) {
            x.WriteAlarm(out);
            return;
        }
    }
    if (x.preview_.IsValid()) {
        uint16_t v[MaxLUTChannels] = {};
        x.preview_.Eval(p2, v);
        std::copy(v, v + 3, p2);
    }
    if (x.pcs2_.HasRoutine()) {
        uint16_t p3[MaxLUTChannels] = {};
        x.pcs2_.Eval(p2, p3);
        if (AllOnes(p3)) {
            x.WriteOutputWhite(out);
            return;
        }
        std::copy(p3, p3 + 3, p2);
    }
    x.outputStage_(x, p2, out);
}

void cXForm::EvalJointShaper16(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    x.jointShaper_.Eval(in, out);
}

void cXForm::EvalPrecalc16(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    x.precalc_.Eval(in, out);
}

void cXForm::EvalPrecalcTrilinear16(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    x.precalc_.Interpolation()(in, out, x.precalc_.Grid().data(), x.precalc_.GridParams());
}

void cXForm::EvalPrecalcTetrahedral16(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    Tetrahedral16(in, out, x.precalc_.Grid().data(), x.precalc_.GridParams());
}

void cXForm::EvalPrecalcGamutCheck16(const cXForm& x, const uint16_t* in, uint16_t* out)
{
    uint16_t g[MaxLUTChannels] = {};
    x.precalcGamutCheck_.Eval(in, g);
    if (g[0] != 0) {
        x.WriteAlarm(out);
        return;
    }
    x.precalc_.Eval(in, out);
}

} // namespace Vemar::CMM
