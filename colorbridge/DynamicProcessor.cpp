/*
 * Converts pixels between the supported format words, choosing the sample code at run time through
 * function pointers. An input converter turns one stored pixel into 16-bit working words in
 * canonical order, the transform's evaluator maps the colour words, and an output converter stores
 * them in the target's layout. The constructor selects both converters once; Process then uses the
 * run from EngineRun8 where it applies and otherwise loops in blocks. Extras bypass the transform,
 * so the readers, the writers and ProcessPerPixel must agree on the word where they start.
 */
#include "colorbridge/DynamicProcessor.h"

#include "colorbridge/SampleConversion.h"

#include <QtGlobal>

#include <algorithm>

namespace Vemar::DataStorage {

namespace Detail {

namespace {

template <int Layout> constexpr int StoredIndex(int k, int n)
{
    return StoredSampleIndex(Layout, k, n);
}

// Single: a one-colour word whose colour goes to words 0-2 and whose extras start at word 3.
template <typename T, int Layout, bool Lab, bool Single>
const uint8_t* ReadPixel(const uint8_t* src, uint16_t* words, int n)
{
    // k counts samples in canonical order, colours first, and StoredIndex gives the place of each
    // within the pixel. Lab scaling covers the three colours, while a following alpha uses the
    // plain scale. For gray with alpha, sample 0 fills words 0 to 2 and sample 1 goes to word 3.
    for (int k = 0; k < n; ++k) {
        const T v = LoadSample<T>(src + StoredIndex<Layout>(k, n) * sizeof(T));
        const uint16_t w = (Lab && k < 3) ? InputConvDo::Convert<true>(v) : InputConvDo::Convert<false>(v);
        if (!Single)
            words[k] = w;
        else if (k == 0)
            words[0] = words[1] = words[2] = w;
        else
            words[k + 2] = w;
    }
    // The returned pointer is where the next pixel is read, so pixels must lie back to back
    // without padding.
    return src + n * sizeof(T);
}

template <typename T, int Layout, bool Lab> uint8_t* WritePixel(const uint16_t* words, uint8_t* dst, int n)
{
    for (int k = 0; k < n; ++k) {
        const T v
            = (Lab && k < 3) ? OutputConvDo::Convert<T, true>(words[k]) : OutputConvDo::Convert<T, false>(words[k]);
        StoreSample<T>(dst + StoredIndex<Layout>(k, n) * sizeof(T), v);
    }
    return dst + n * sizeof(T);
}

// The colour from word 0 and the extras from word 3 on, as ReadPixel<T, Layout, false, true> reads them.
template <typename T, int Layout> uint8_t* WriteSinglePixel(const uint16_t* words, uint8_t* dst, int n)
{
    for (int k = 0; k < n; ++k)
        StoreSample<T>(dst + StoredIndex<Layout>(k, n) * sizeof(T),
            OutputConvDo::Convert<T, false>(k == 0 ? words[0] : words[k + 2]));
    return dst + n * sizeof(T);
}

template <typename T, bool Lab, bool Single> InputConverter InputOfLayout(int layout)
{
    // One instance per layout keeps the sample order a compile-time constant in the loop. LayoutOf
    // yields 0 to 3, so the index stays within the table.
    static constexpr InputConverter table[4] = {&ReadPixel<T, 0, Lab, Single>, &ReadPixel<T, 1, Lab, Single>,
        &ReadPixel<T, 2, Lab, Single>, &ReadPixel<T, 3, Lab, Single>};
    return table[layout];
}

template <typename T, bool Lab> OutputConverter OutputOfLayout(int layout)
{
    static constexpr OutputConverter table[4]
        = {&WritePixel<T, 0, Lab>, &WritePixel<T, 1, Lab>, &WritePixel<T, 2, Lab>, &WritePixel<T, 3, Lab>};
    return table[layout];
}

int LayoutOf(uint32_t format)
{
    // Bit 10 (reversed) counts 1 and bit 11 (extra first) counts 2, so B G R A, which sets both,
    // has layout 3.
    return int((format >> 10) & 3u);
}

// Colour channels of the four colour spaces the bridge converts; 0 for any other space.
int ColorsOfSpace(int space)
{
    switch (space) {
    case 4:
    case 6:
        return 3;
    case 5:
        return 1;
    case 8:
        return 4;
    default:
        return 0;
    }
}

// A word whose colour channels do not match its space would make the converters and the
// transform disagree on where a pixel's samples lie.
bool IsConvertible(uint32_t format)
{
    const int code = CMM::ColorFormat::Bytes(format);
    if (code > 2) {
        qCritical("Unsupported bytes size: %d\n", code);
        return false;
    }
    const int colors = ColorsOfSpace(CMM::ColorFormat::Space(format));
    if (colors == 0 || colors != CMM::ColorFormat::Channels(format)) {
        qCritical("Unsupported color format: 0x%x\n", unsigned(format));
        return false;
    }
    return true;
}

template <typename T> InputConverter InputOfSample(uint32_t format)
{
    const int layout = LayoutOf(format);
    if (CMM::ColorFormat::Space(format) == 4)
        return InputOfLayout<T, true, false>(layout);
    // A one-channel colour is spread over three words, which is why ProcessPerPixel counts at
    // least three input colour words.
    if (CMM::ColorFormat::Channels(format) == 1)
        return InputOfLayout<T, false, true>(layout);
    return InputOfLayout<T, false, false>(layout);
}

template <typename T> OutputConverter OutputOfSample(uint32_t format)
{
    const int layout = LayoutOf(format);
    if (CMM::ColorFormat::Space(format) == 4)
        return OutputOfLayout<T, true>(layout);
    // One-channel output needs no special writer here: ProcessPerPixel puts the extras right
    // behind word 0, where WritePixel expects them. SingleChannelOutputConverter serves the other
    // arrangement, with extras from word 3.
    return OutputOfLayout<T, false>(layout);
}

} // namespace

InputConverter SelectInputConverter(uint32_t format)
{
    if (!IsConvertible(format))
        return nullptr;
    switch (CMM::ColorFormat::Bytes(format)) {
    case 1:
        return InputOfSample<uint8_t>(format);
    case 2:
        return InputOfSample<uint16_t>(format);
    // IsConvertible lets through codes 0 to 2 alone, so this is code 0, float.
    default:
        return InputOfSample<float>(format);
    }
}

OutputConverter SelectOutputConverter(uint32_t format)
{
    if (!IsConvertible(format))
        return nullptr;
    switch (CMM::ColorFormat::Bytes(format)) {
    case 1:
        return OutputOfSample<uint8_t>(format);
    case 2:
        return OutputOfSample<uint16_t>(format);
    default:
        return OutputOfSample<float>(format);
    }
}

OutputConverter SingleChannelOutputConverter(int sizeCode, bool reversed)
{
    switch (sizeCode) {
    case 1:
        return reversed ? &WriteSinglePixel<uint8_t, 1> : &WriteSinglePixel<uint8_t, 0>;
    case 2:
        return reversed ? &WriteSinglePixel<uint16_t, 1> : &WriteSinglePixel<uint16_t, 0>;
    case 0:
        return reversed ? &WriteSinglePixel<float, 1> : &WriteSinglePixel<float, 0>;
    default:
        return nullptr;
    }
}

} // namespace Detail

cDefCMMProcessing::cDefCMMProcessing(const CMM::cXForm::ptr_t& transform)
    : cProcessing(transform)
{
    const uint32_t in = transform ? transform->InputFormat() : 0;
    const uint32_t out = transform ? transform->OutputFormat() : 0;
    // A null transform gives word 0, which belongs to no supported space; both converters are then
    // null and Process leaves the output untouched.
    input = {{in, CMM::ColorFormat::Channels(in), CMM::ColorFormat::Extra(in)}, Detail::SelectInputConverter(in)};
    output = {{out, CMM::ColorFormat::Channels(out), CMM::ColorFormat::Extra(out)}, Detail::SelectOutputConverter(out)};
    if (input.convert && output.convert)
        run8_ = Detail::EngineRun8(in, out);
}

void cDefCMMProcessing::Process(const void* in, void* out, int count)
{
    const CMM::cXForm* transform = Transform();
    if (count <= 0 || !input.convert || !output.convert || !transform || !transform->IsValid())
        return;
    if (run8_.Applies(*transform))
        run8_.Run(*transform, in, out, count);
    else
        ProcessPerPixel(*transform, in, out, count);
}

void cDefCMMProcessing::ProcessPerPixel(const CMM::cXForm& transform, const void* in, void* out, int count) const
{
    // ci is the input word where extras start: 3 for gray as for RGB, 4 for CMYK. co is the plain
    // colour count, 1 for gray.
    const int ci = std::max(3, input.colors);
    const int ei = input.extras;
    const int co = output.colors;
    const int eo = output.extras;
    // Blocks of working pixels as in the static processors (ProcessingBlock): one full slot per
    // pixel, the words a format does not fill staying 0 (or opaque) for every pixel.
    constexpr int Slot = CMM::MaxWorkingSlots;
    constexpr int Block = Detail::ProcessingBlock;
    uint16_t inWords[Block * Slot];
    uint16_t outWords[Block * Slot];
    // Later blocks are never longer than the first, so preparing this many slots once is enough.
    const int filled = std::min(count, Block);
    std::fill_n(inWords, filled * Slot, uint16_t(0));
    std::fill_n(outWords, filled * Slot, uint16_t(0));
    // Output extras the input lacks come out fully opaque.
    for (int j = 0; j < filled; ++j)
        for (int k = ci + ei; k < ci + eo; ++k)
            inWords[j * Slot + k] = 0xFFFF;
    const CMM::cXForm::EvalFn eval = transform.Evaluator();
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    const int nIn = input.colors + ei;
    const int nOut = co + eo;
    for (int done = 0; done < count; done += Block) {
        const int n = std::min(count - done, Block);
        // The converter writes no further than word ci + ei - 1, so the opaque words set above
        // survive from block to block. From RGB to RGBA, ci is 3 and ei is 0: word 3 stays 0xFFFF
        // and becomes the alpha.
        for (int j = 0; j < n; ++j)
            src = input.convert(src, inWords + j * Slot, nIn);
        for (int j = 0; j < n; ++j)
            eval(transform, inWords + j * Slot, outWords + j * Slot);
        for (int j = 0; j < n; ++j) {
            // Copying after eval keeps the transform's output from overwriting the extras. From
            // gray with alpha to CMYK with alpha, input word 3 goes to output word 4; input extras
            // beyond eo are dropped.
            std::copy_n(inWords + j * Slot + ci, eo, outWords + j * Slot + co);
            dst = output.convert(outWords + j * Slot, dst, nOut);
        }
    }
}

} // namespace Vemar::DataStorage
