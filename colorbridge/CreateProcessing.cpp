/*
 * Turns a pair of pixel layouts and profiles into a processor, or into an empty pointer. Missing
 * profiles are filled in from the profile manager, both layouts become format words, the transform
 * manager supplies a transform for them, and MakeFormatPairProcessing picks the processor class.
 * That last step works from the transform's own words and not from the layouts, so it can also
 * serve a caller that already holds a transform.
 */
#include "colorbridge/CreateProcessing.h"

#include "colorbridge/ColorFormatBridge.h"
#include "colorbridge/DynamicProcessor.h"
#include "colorbridge/ProfileManager.h"
#include "colorbridge/StaticProcessor.h"
#include "colorbridge/XFormManager.h"

#include <QtGlobal>

namespace Vemar::DataStorage {

using CMM::cProcessing;
using CMM::cProfile;
using CMM::cXForm;

namespace {

bool ColorsMatchSpace(uint32_t word)
{
    // Size codes 0 to 2 are float, 8 bit and 16 bit. An RGB word that claims four colour channels
    // fails here; a fourth sample has to be declared as an extra.
    const ColorModel model = ColorModelFromColorFormat(word);
    return model != ColorModel_None && CMM::ColorFormat::Channels(word) == ColorChannelCountOfModel(model)
        && CMM::ColorFormat::Bytes(word) <= 2;
}

} // namespace

cProcessing::ptr_t CreateProcessing(const PixelFormat& inputFormat, cProfile::ptr_t inputProfile,
    const PixelFormat& outputFormat, cProfile::ptr_t outputProfile, int intent, int proofingIntent, int flags)
{
    const ColorModel mIn = inputFormat.channelSet().colorModel();
    const ColorModel mOut = outputFormat.channelSet().colorModel();
    // Two null profiles with the same model stop here, before the profile manager is needed.
    if (inputProfile == outputProfile && mIn == mOut)
        return nullptr;
    if (!inputProfile || !outputProfile) {
        cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
        if (!profiles)
            return nullptr;
        if (!inputProfile && mIn != ColorModel_None)
            inputProfile = profiles->DefaultProfile(mIn);
        if (!outputProfile && mOut != ColorModel_None)
            outputProfile = profiles->DefaultProfile(mOut);
    }
    // The comparison is repeated because a null profile may just have become the very default
    // profile that the other side named explicitly.
    if (inputProfile == outputProfile && mIn == mOut)
        return nullptr;
    if (!inputProfile || !outputProfile)
        return nullptr;
    const uint32_t inWord = ColorFormatFromPixelFormat(inputFormat);
    if (inWord == 0)
        return nullptr;
    const uint32_t outWord = ColorFormatFromPixelFormat(outputFormat);
    if (outWord == 0)
        return nullptr;
    cManagerCMM_XForm* transforms = cManagerCMM_XForm::Instance();
    if (!transforms)
        return nullptr;
    const cXForm::ptr_t transform = transforms->GetXForm(
        inputProfile, int(inWord), outputProfile, int(outWord), nullptr, intent, proofingIntent, flags);
    if (!transform || !transform->IsValid())
        return nullptr;
    // A layout with two or more extras can pass the word gate above but is refused here, so the
    // result is still empty.
    return MakeFormatPairProcessing(transform);
}

cProcessing::ptr_t MakeFormatPairProcessing(const cXForm::ptr_t& transform)
{
    if (!transform || !transform->IsValid()) {
        qCritical("XForm not valid\n");
        return nullptr;
    }
    const uint32_t in = transform->InputFormat();
    const uint32_t out = transform->OutputFormat();
    if (CMM::ColorFormat::Planar(in) || CMM::ColorFormat::Flavor(in) || CMM::ColorFormat::Planar(out)
        || CMM::ColorFormat::Flavor(out)) {
        qCritical("Pixel format not supported\n");
        return nullptr;
    }
    // A buffer laid out from a word with several extras holds only Alpha (PixelFormatFromColorFormat),
    // fewer samples than a processor of that word would read and write; and the processors only
    // convert the four colour spaces the bridge maps.
    if (CMM::ColorFormat::Extra(in) > 1 || CMM::ColorFormat::Extra(out) > 1 || !ColorsMatchSpace(in)
        || !ColorsMatchSpace(out)) {
        qCritical("Pixel format not supported\n");
        return nullptr;
    }
    // Static processors are tried just for words in canonical order with extras behind the
    // colours. MakeStaticProcessing may return null for such a pair, which then goes to the
    // dynamic processor like the reversed and extra-first words.
    if (!CMM::ColorFormat::Reversed(in) && !CMM::ColorFormat::ExtraFirst(in) && !CMM::ColorFormat::Reversed(out)
        && !CMM::ColorFormat::ExtraFirst(out)) {
        if (cProcessing* processor = MakeStaticProcessing(in, out, transform))
            return cProcessing::ptr_t(processor);
    }
    return cProcessing::ptr_t(new cDefCMMProcessing(transform));
}

} // namespace Vemar::DataStorage
