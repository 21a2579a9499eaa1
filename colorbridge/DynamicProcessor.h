#pragma once

#include "cmm/Processing.h"
#include "colorbridge/EngineRun8.h"

#include <cstdint>

// The processor whose formats are chosen at run time: any layout of the format words (reversed
// order, extras first, any number of extras), any mix of sample sizes. One input and one output
// converter are chosen at construction; per pixel the input converter fills the engine words in
// canonical order, the transform evaluates them, the extras are carried across as 16-bit values
// and the output converter writes the destination samples. Same per-sample arithmetic as the
// static processors (SampleConversion.h), and like them it takes the engine's 8-bit run path for
// 8-bit pairs whose input is not Lab when the transform has one (EngineRun8.h).

namespace Vemar::DataStorage {

namespace Detail {

// (source, engine words, samples of one pixel) -> source after the pixel.
using InputConverter = const uint8_t* (*)(const uint8_t* src, uint16_t* words, int n);
// (engine words, destination, samples of one pixel) -> destination after the pixel.
using OutputConverter = uint8_t* (*)(const uint16_t* words, uint8_t* dst, int n);

struct sCommonConv
{
    uint32_t format = 0;
    int colors = 0;
    int extras = 0;
};

struct sInputConv : sCommonConv
{
    InputConverter convert = nullptr;
};

struct sOutputConv : sCommonConv
{
    OutputConverter convert = nullptr;
};

// Converter choice; null after a critical message for a word the bridge cannot convert.
InputConverter SelectInputConverter(uint32_t format);
OutputConverter SelectOutputConverter(uint32_t format);

// The single-channel output converters, the mirror of the single-channel input converters: the
// colour from word 0 and the extras from word 3 on, written in stored order (reversed: the colour
// last, the extras before it in falling order). One per sample size code (1 8-bit, 2 16-bit,
// 0 float), null for any other code. No word selects them: the processors put an output's
// extras right after its colour words, so the layout converters write one-colour words too.
OutputConverter SingleChannelOutputConverter(int sizeCode, bool reversed);

template <typename InputConv, typename OutputConv> struct tDynamicProcessor
{
    InputConv input;
    OutputConv output;
};

} // namespace Detail

class cDefCMMProcessing final : public CMM::cProcessing,
                                public Detail::tDynamicProcessor<Detail::sInputConv, Detail::sOutputConv>
{
public:
    explicit cDefCMMProcessing(const CMM::cXForm::ptr_t& transform);

    // Does nothing when either converter is empty (never for processors the factory builds).
    void Process(const void* in, void* out, int count) override;

private:
    void ProcessPerPixel(const CMM::cXForm& transform, const void* in, void* out, int count) const;

    Detail::EngineRun8 run8_; // the engine's 8-bit run path, for the pairs it gives the same bytes
};

} // namespace Vemar::DataStorage
