#include "cmm/Processing.h"

#include <algorithm>
#include <cstring>

namespace Vemar::CMM {

cProcessing::cProcessing(const cXForm::ptr_t& transform)
    : held_(transform)
{ }

cProcessing::cProcessing(const cXForm* transform)
    : transform_(transform)
{ }

cProcessing::~cProcessing() = default;

cInternalProcessing::cInternalProcessing(const cXForm* transform)
    : cInternalProcessing(transform, transform ? transform->InputFormat() : 0,
        transform ? transform->OutputFormat() : 0)
{ }

cInternalProcessing::cInternalProcessing(const cXForm* transform, cColorFormat inputFormat, cColorFormat outputFormat)
    : cProcessing(transform)
    , inputFormat_(inputFormat)
    , outputFormat_(outputFormat)
{
    if (!transform || !transform->IsValid())
        return;
    if (!IsSupportedColorFormat(inputFormat) || !IsSupportedColorFormat(outputFormat))
        return;
    unpack_ = SelectUnpackRoutine(inputFormat);
    pack_ = SelectPackRoutine(outputFormat);
    usable_ = unpack_ && pack_;
}

void cInternalProcessing::Process(const void* in, void* out, int count)
{
    if (!usable_)
        return;
    ProcessPixels(*Transform(), inputFormat_, unpack_, outputFormat_, pack_, in, out, count);
}

void ProcessPixels(const cXForm& transform, cColorFormat inputFormat, UnpackFn unpack, cColorFormat outputFormat,
    PackFn pack, const void* in, void* out, int count)
{
    if (count <= 0 || !unpack || !pack || !transform.IsValid())
        return;
    if (const cPrecalc8* fast = transform.Fast8()) {
        // Plain 8-bit pixels without extras go straight through the grid.
        const cColorFormat layout = 0x1C00u | 0x380u | 7u; // order bits, extras, sample size
        if ((inputFormat & layout) == 1u && (outputFormat & layout) == 1u
            && ColorFormat::Channels(inputFormat) == fast->Inputs()
            && ColorFormat::Channels(outputFormat) == fast->Outputs()) {
            fast->Convert(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), count);
            return;
        }
    }
    const int nIn = ColorFormat::Samples(inputFormat);
    const int nOut = ColorFormat::Samples(outputFormat);
    const int eIn = ColorFormat::Extra(inputFormat);
    const int eOut = ColorFormat::Extra(outputFormat);
    // Extras are copied from the slots the unpack routine wrote to the slots the pack routine reads.
    const int fromSlot = ColorFormat::ExtraSlot(inputFormat);
    const int toSlot = ColorFormat::ExtraSlot(outputFormat);

    // Room beyond the 16 slots, so that no word combination can write past the working pixels.
    uint16_t win[2 * MaxWorkingSlots] = {};
    uint16_t wout[2 * MaxWorkingSlots] = {};
    for (int i = fromSlot + eIn; i < fromSlot + std::max(eIn, eOut); ++i)
        win[i] = 0xFFFF;

    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    const cXForm::EvalFn eval = transform.Evaluator();
    if (!ColorFormat::Planar(inputFormat) && !ColorFormat::Planar(outputFormat)) {
        for (int p = 0; p < count; ++p) {
            src = unpack(src, win, nIn);
            eval(transform, win, wout);
            for (int k = 0; k < eOut; ++k)
                wout[toSlot + k] = win[fromSlot + k];
            dst = pack(wout, dst, nOut);
        }
        return;
    }
    // Planar runs: sample c of pixel p lies in plane c, at (c x count + p) samples from the start.
    // Each pixel is gathered into an interleaved one for the routines and scattered back.
    const size_t sIn = size_t(ColorFormat::SampleSize(inputFormat)), sOut = size_t(ColorFormat::SampleSize(outputFormat));
    const bool planarIn = ColorFormat::Planar(inputFormat), planarOut = ColorFormat::Planar(outputFormat);
    uint8_t pixel[2 * MaxWorkingSlots * 4];
    for (int p = 0; p < count; ++p) {
        if (planarIn) {
            for (int c = 0; c < nIn; ++c)
                std::memcpy(pixel + size_t(c) * sIn, src + (size_t(c) * size_t(count) + size_t(p)) * sIn, sIn);
            unpack(pixel, win, nIn);
        } else {
            src = unpack(src, win, nIn);
        }
        eval(transform, win, wout);
        for (int k = 0; k < eOut; ++k)
            wout[toSlot + k] = win[fromSlot + k];
        if (planarOut) {
            pack(wout, pixel, nOut);
            for (int c = 0; c < nOut; ++c)
                std::memcpy(dst + (size_t(c) * size_t(count) + size_t(p)) * sOut, pixel + size_t(c) * sOut, sOut);
        } else {
            dst = pack(wout, dst, nOut);
        }
    }
}

} // namespace Vemar::CMM
