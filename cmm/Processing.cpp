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

namespace {

void ConvertGrid(const cPrecalc8& fast, const uint8_t* in, uint8_t* out, int count)
{
    fast.Convert(in, out, count);
}

void ConvertGrid(const cPrecalc8& fast, const uint16_t* in, uint16_t* out, int count)
{
    fast.Convert16(in, out, count);
}

// 8-bit and 16-bit interleaved pixels whose colour comes first go straight through the grid, which
// gives the samples the loop below would; their extras are copied (8-bit and 16-bit samples go
// through the 16-bit working pixel unchanged) and the output's extras without an input
// counterpart are full scale. T is the sample; 16-bit samples at odd addresses take the loop.
template <class T>
bool ConvertFast(
    const cPrecalc8& fast, cColorFormat inputFormat, cColorFormat outputFormat, const void* in, void* out, int count)
{
    const cColorFormat layout = 0x1C00u | 7u; // order bits, planar, sample size
    if ((inputFormat & layout) != sizeof(T) || (outputFormat & layout) != sizeof(T)
        || ColorFormat::Channels(inputFormat) != fast.Inputs() || ColorFormat::Channels(outputFormat) != fast.Outputs()
        || reinterpret_cast<uintptr_t>(in) % alignof(T) != 0 || reinterpret_cast<uintptr_t>(out) % alignof(T) != 0)
        return false;
    const T* src = static_cast<const T*>(in);
    T* dst = static_cast<T*>(out);
    const int eIn = ColorFormat::Extra(inputFormat), eOut = ColorFormat::Extra(outputFormat);
    if (eIn == 0 && eOut == 0) {
        ConvertGrid(fast, src, dst, count);
        return true;
    }
    // Through packed batches on the stack: each batch's colours and extras are gathered before any
    // of its output is written, so that a run converted in place never reads a byte an output has
    // overwritten. A sample or two an extra: plain loops.
    const size_t nIn = size_t(ColorFormat::Samples(inputFormat)), nOut = size_t(ColorFormat::Samples(outputFormat));
    const size_t ci = size_t(fast.Inputs()), co = size_t(fast.Outputs());
    const size_t copied = size_t(std::min(eIn, eOut)), filled = size_t(eOut) - copied;
    constexpr int Batch = 256;
    T colours[Batch * 4], results[Batch * 4], extras[Batch * 7];
    for (int done = 0; done < count; done += Batch) {
        const int n = std::min(Batch, count - done);
        const T* from = src + size_t(done) * nIn;
        T* to = dst + size_t(done) * nOut;
        for (size_t p = 0; p < size_t(n); ++p) {
            const T* pixel = from + p * nIn;
            for (size_t k = 0; k < ci; ++k)
                colours[p * ci + k] = pixel[k];
            for (size_t k = 0; k < copied; ++k)
                extras[p * copied + k] = pixel[ci + k];
        }
        ConvertGrid(fast, colours, results, n);
        for (size_t p = 0; p < size_t(n); ++p) {
            T* pixel = to + p * nOut;
            for (size_t k = 0; k < co; ++k)
                pixel[k] = results[p * co + k];
            for (size_t k = 0; k < copied; ++k)
                pixel[co + k] = extras[p * copied + k];
            for (size_t k = 0; k < filled; ++k)
                pixel[co + copied + k] = T(~T(0));
        }
    }
    return true;
}

} // namespace

void ProcessPixels(const cXForm& transform, cColorFormat inputFormat, UnpackFn unpack, cColorFormat outputFormat,
    PackFn pack, const void* in, void* out, int count)
{
    if (count <= 0 || !unpack || !pack || !transform.IsValid())
        return;
    if (const cPrecalc8* fast = transform.Fast8()) {
        if (ConvertFast<uint8_t>(*fast, inputFormat, outputFormat, in, out, count)
            || ConvertFast<uint16_t>(*fast, inputFormat, outputFormat, in, out, count))
            return;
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
