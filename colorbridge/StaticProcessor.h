#pragma once

#include "cmm/Processing.h"
#include "colorbridge/EngineRun8.h"
#include "colorbridge/SampleConversion.h"

#include <algorithm>
#include <cstdint>

// The processors whose two formats are fixed at build time: a format word pair of the common kinds
// (Lab, Gray, RGB or CMYK; 8-bit, 16-bit or float samples; no alpha or one alpha last; canonical
// order). Every format decision is a compile-time constant; the per-pixel work is the shared
// sample arithmetic and one transform evaluation. Alpha never passes through the transform.
// 8-bit pairs whose input is not Lab take the engine's 8-bit run path instead when the transform
// has one (EngineRun8.h): the same bytes, many times faster.

namespace Vemar::DataStorage {

namespace Detail {

template <uint32_t F> struct tCommonConv : tColorFormat<F>
{
    // Engine word of the alpha: after the colour words, and after the three gray copies on input.
    static constexpr int InputAlphaWord = tColorFormat<F>::Colors == 1 ? 3 : tColorFormat<F>::Colors;
    static constexpr int OutputAlphaWord = tColorFormat<F>::Colors;
};

template <uint32_t F> struct tInputConv : tCommonConv<F>, InputConvDo
{
    using Base = tCommonConv<F>;

    static void Read(const uint8_t* pixel, uint16_t* words)
    {
        using T = typename Base::Sample;
        if constexpr (Base::Colors == 1) {
            const uint16_t w = InputConvDo::Convert<false>(LoadSample<T>(pixel));
            words[0] = words[1] = words[2] = w;
        } else {
            for (int k = 0; k < Base::Colors; ++k)
                words[k] = InputConvDo::Convert<Base::IsLab>(LoadSample<T>(pixel + k * sizeof(T)));
        }
        if constexpr (Base::Extras == 1)
            words[Base::InputAlphaWord] = InputConvDo::Convert<false>(LoadSample<T>(pixel + Base::Colors * sizeof(T)));
    }
};

template <uint32_t F> struct tOutputConv : tCommonConv<F>, OutputConvDo
{
    using Base = tCommonConv<F>;

    static void Write(const uint16_t* words, uint8_t* pixel)
    {
        using T = typename Base::Sample;
        for (int k = 0; k < Base::Colors; ++k)
            StoreSample<T>(pixel + k * sizeof(T), OutputConvDo::Convert<T, Base::IsLab>(words[k]));
        if constexpr (Base::Extras == 1)
            StoreSample<T>(
                pixel + Base::Colors * sizeof(T), OutputConvDo::Convert<T, false>(words[Base::OutputAlphaWord]));
    }
};

// The per-pixel loop of the static processors.
template <typename In, typename Out> struct tStaticProcessor
{
    static_assert(In::Extras <= 1 && Out::Extras <= 1, "a static processor carries at most one alpha");

    static void Run(const CMM::cXForm& transform, const void* input, void* output, int count)
    {
        // One full working pixel per slot, as a single evaluation sees it: the words a format
        // does not fill stay 0 for every pixel.
        constexpr int Slot = CMM::MaxWorkingSlots;
        uint16_t in[ProcessingBlock * Slot];
        uint16_t out[ProcessingBlock * Slot];
        const int filled = count < ProcessingBlock ? count : ProcessingBlock;
        std::fill_n(in, filled * Slot, uint16_t(0));
        std::fill_n(out, filled * Slot, uint16_t(0));
        if constexpr (Out::Extras == 1 && In::Extras == 0)
            for (int j = 0; j < filled; ++j)
                in[j * Slot + In::InputAlphaWord] = 0xFFFF;
        const CMM::cXForm::EvalFn eval = transform.Evaluator();
        const uint8_t* src = static_cast<const uint8_t*>(input);
        uint8_t* dst = static_cast<uint8_t*>(output);
        for (int done = 0; done < count; done += ProcessingBlock) {
            const int n = count - done < ProcessingBlock ? count - done : ProcessingBlock;
            for (int j = 0; j < n; ++j)
                In::Read(src + size_t(j) * In::PixelBytes, in + j * Slot);
            for (int j = 0; j < n; ++j)
                eval(transform, in + j * Slot, out + j * Slot);
            for (int j = 0; j < n; ++j) {
                if constexpr (Out::Extras == 1)
                    out[j * Slot + Out::OutputAlphaWord] = in[j * Slot + In::InputAlphaWord];
                Out::Write(out + j * Slot, dst + size_t(j) * Out::PixelBytes);
            }
            src += size_t(n) * In::PixelBytes;
            dst += size_t(n) * Out::PixelBytes;
        }
    }
};

} // namespace Detail

template <uint32_t In, uint32_t Out>
class tDefCMMProcessing final : public CMM::cProcessing,
                                public Detail::tStaticProcessor<Detail::tInputConv<In>, Detail::tOutputConv<Out>>
{
public:
    explicit tDefCMMProcessing(const CMM::cXForm::ptr_t& transform)
        : cProcessing(transform)
        , run8_(In, Out)
    { }

    void Process(const void* in, void* out, int count) override
    {
        if (count <= 0)
            return;
        const CMM::cXForm& transform = *Transform();
        if (run8_.Applies(transform))
            run8_.Run(transform, in, out, count);
        else
            this->Run(transform, in, out, count);
    }

private:
    Detail::EngineRun8 run8_; // the engine's 8-bit run path, for the pairs it gives the same bytes
};

// The static processor of a word pair, or null when the pair is not one of the 320 (either word
// outside the 24 common words, or float mixed with 8/16-bit samples). The transform must be valid.
CMM::cProcessing* MakeStaticProcessing(uint32_t in, uint32_t out, const CMM::cXForm::ptr_t& transform);

// The 24 words with a static processor: Lab, Gray, RGB, CMYK; per space float, 8-bit, 16-bit,
// then the same with one alpha.
inline constexpr uint32_t StaticProcessingWords[24]
    = {0x40018, 0x40019, 0x4001A, 0x40098, 0x40099, 0x4009A, 0x50008, 0x50009, 0x5000A, 0x50088, 0x50089, 0x5008A,
        0x60018, 0x60019, 0x6001A, 0x60098, 0x60099, 0x6009A, 0x80020, 0x80021, 0x80022, 0x800A0, 0x800A1, 0x800A2};

} // namespace Vemar::DataStorage
