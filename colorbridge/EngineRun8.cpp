#include "colorbridge/EngineRun8.h"

#include "cmm/Precalc8.h"
#include "cmm/Processing.h"
#include "colorbridge/SampleConversion.h"
#include "platform/CpuFeatures.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vemar::DataStorage::Detail {

namespace CF = CMM::ColorFormat;

namespace {

constexpr int Lab = 4, Gray = 5, RGB = 6, CMYK = 8;

// An 8-bit word whose colour channels match the space; Lab only on output.
bool IsEngineWord(uint32_t word, bool input)
{
    if (CF::Bytes(word) != 1 || CF::Planar(word) || CF::Flavor(word) || CF::Extra(word) > 1)
        return false;
    const int colors = CF::Channels(word);
    switch (CF::Space(word)) {
    case RGB:
        return colors == 3;
    case CMYK:
        return colors == 4;
    case Gray: // the engine's 8-bit run path needs three or four input channels
        return !input && colors == 1;
    case Lab: // 8-bit Lab input is x * 256, which no byte x 257 of the engine's path gives
        return !input && colors == 3;
    default:
        return false;
    }
}

int LayoutOf(uint32_t word)
{
    return int((word >> 10) & 3u);
}

// The processors' 8-bit Lab rule on count words: (min(v, 65280) + 127) / 256.
void PackLab8(const uint16_t* words, uint8_t* out, int count)
{
    int i = 0;
#if defined(__SSE2__)
    if (LabPackUsesSse2()) {
        // min(v, 65280) as v minus its excess over 65280; the sum then stays below 0x10000.
        const __m128i top = _mm_set1_epi16(int16_t(65280)), half = _mm_set1_epi16(127);
        const auto pack8 = [&](const uint16_t* w) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
            return _mm_srli_epi16(_mm_add_epi16(_mm_sub_epi16(v, _mm_subs_epu16(v, top)), half), 8);
        };
        for (; count - i >= 16; i += 16)
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(pack8(words + i), pack8(words + i + 8)));
    }
#endif
    for (; i < count; ++i)
        out[i] = OutputConvDo::Convert<uint8_t, true>(words[i]);
}

// The colour samples of n pixels of CI + EI samples, in canonical order (place: their stored
// positions).
template <int CI, int EI> void GatherColors(const uint8_t* src, const int8_t* place, uint8_t* colors, int n)
{
    constexpr size_t NI = CI + EI;
    for (int p = 0; p < n; ++p)
        for (int k = 0; k < CI; ++k)
            colors[p * CI + k] = src[size_t(p) * NI + size_t(place[k])];
}

// n pixels of CO + EO samples: colour sample i of the run is sample(i), the extra is that of the
// source pixel of CI + EI samples, 255 where it has none.
template <int CI, int EI, int CO, int EO, class Sample>
void ScatterPixels(
    const uint8_t* src, const int8_t* inPlace, Sample sample, uint8_t* dst, const int8_t* outPlace, int n)
{
    constexpr size_t NI = CI + EI, NO = CO + EO;
    for (int p = 0; p < n; ++p) {
        const uint8_t* s = src + size_t(p) * NI;
        uint8_t* d = dst + size_t(p) * NO;
        // The extra is read before the pixel is written: a pixel converted in place may keep
        // it where its colours go.
        uint8_t extra = 255;
        if constexpr (EI == 1)
            extra = s[inPlace[CI]];
        for (int k = 0; k < CO; ++k)
            d[outPlace[k]] = sample(p * CO + k);
        if constexpr (EO == 1)
            d[outPlace[CO]] = extra;
    }
}

// A run of count pixels of NI and NO samples, Block pixels at a time: step(src, dst, n) on the
// first pixels of each block.
template <int Block, size_t NI, size_t NO, class Step>
void ForEachBlock(const uint8_t* in, uint8_t* out, int count, Step step)
{
    for (int done = 0; done < count; done += Block)
        step(in + size_t(done) * NI, out + size_t(done) * NO, std::min(count - done, Block));
}

bool Overlap(const uint8_t* a, size_t na, const uint8_t* b, size_t nb)
{
    return a < b + nb && b < a + na;
}

} // namespace

bool LabPackUsesSse2()
{
#if defined(__SSE2__)
    static const bool value = Platform::usableCpuFeatures().sse2;
    return value;
#else
    return false;
#endif
}

EngineRun8::EngineRun8(uint32_t in, uint32_t out)
{
    if (!IsEngineWord(in, true) || !IsEngineWord(out, false))
        return;
    colorsIn_ = CF::Channels(in);
    extrasIn_ = CF::Extra(in);
    colorsOut_ = CF::Channels(out);
    extrasOut_ = CF::Extra(out);
    engineIn_ = CF::Make(CF::Space(in), colorsIn_, 1);
    engineOut_ = CF::Make(CF::Space(out), colorsOut_, 1);
    const int nIn = colorsIn_ + extrasIn_;
    const int nOut = colorsOut_ + extrasOut_;
    for (int k = 0; k < nIn; ++k)
        inPlace_[k] = int8_t(StoredSampleIndex(LayoutOf(in), k, nIn));
    for (int k = 0; k < nOut; ++k)
        outPlace_[k] = int8_t(StoredSampleIndex(LayoutOf(out), k, nOut));
    plainIn_ = extrasIn_ == 0 && LayoutOf(in) == 0;
    plain_ = plainIn_ && extrasOut_ == 0 && LayoutOf(out) == 0;
    if (CF::Space(out) == Lab) {
        labOut_ = true;
        gathered_ = colorsIn_ == 3 ? LabOf<3>(extrasIn_, extrasOut_) : LabOf<4>(extrasIn_, extrasOut_);
        fits_ = true;
        return;
    }
    unpack_ = CMM::SelectUnpackRoutine(engineIn_);
    pack_ = CMM::SelectPackRoutine(engineOut_);
    if (!unpack_ || !pack_)
        return;
    if (colorsIn_ == 3)
        gathered_ = extrasIn_ ? GatheredOf<3, 1>(colorsOut_, extrasOut_) : GatheredOf<3, 0>(colorsOut_, extrasOut_);
    else
        gathered_ = extrasIn_ ? GatheredOf<4, 1>(colorsOut_, extrasOut_) : GatheredOf<4, 0>(colorsOut_, extrasOut_);
    fits_ = true;
}

template <int CI, int EI> EngineRun8::GatheredFn EngineRun8::GatheredOf(int co, int eo)
{
    switch (co * 2 + eo) {
    case 2:
        return &EngineRun8::RunGathered<CI, EI, 1, 0>;
    case 3:
        return &EngineRun8::RunGathered<CI, EI, 1, 1>;
    case 6:
        return &EngineRun8::RunGathered<CI, EI, 3, 0>;
    case 7:
        return &EngineRun8::RunGathered<CI, EI, 3, 1>;
    case 8:
        return &EngineRun8::RunGathered<CI, EI, 4, 0>;
    default:
        return &EngineRun8::RunGathered<CI, EI, 4, 1>;
    }
}

template <int CI> EngineRun8::GatheredFn EngineRun8::LabOf(int ei, int eo)
{
    if (ei)
        return eo ? &EngineRun8::RunLab<CI, 1, 1> : &EngineRun8::RunLab<CI, 1, 0>;
    return eo ? &EngineRun8::RunLab<CI, 0, 1> : &EngineRun8::RunLab<CI, 0, 0>;
}

bool EngineRun8::Applies(const CMM::cXForm& transform) const
{
    if (!fits_ || !transform.IsValid())
        return false;
    const CMM::cPrecalc8* fast = transform.Fast8();
    return fast && fast->Inputs() == colorsIn_ && fast->Outputs() == colorsOut_;
}

void EngineRun8::Run(const CMM::cXForm& transform, const void* in, void* out, int count) const
{
    if (count <= 0)
        return;
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    // The engine's path reads and writes whole runs: pixels converted in place go through blocks.
    if (plain_ && !labOut_ && !Overlap(src, size_t(count) * size_t(colorsIn_), dst, size_t(count) * size_t(colorsOut_)))
        CMM::ProcessPixels(transform, engineIn_, unpack_, engineOut_, pack_, src, dst, count);
    else
        (this->*gathered_)(transform, src, dst, count);
}

template <int CI, int EI, int CO, int EO>
void EngineRun8::RunGathered(const CMM::cXForm& transform, const uint8_t* in, uint8_t* out, int count) const
{
    constexpr int Block = 1024;
    constexpr size_t NI = CI + EI, NO = CO + EO;
    uint8_t colorsIn[Block * CI];
    uint8_t colorsOut[Block * CO];
    int8_t inPlace[CI + EI], outPlace[CO + EO];
    std::copy_n(inPlace_, NI, inPlace);
    std::copy_n(outPlace_, NO, outPlace);
    ForEachBlock<Block, NI, NO>(in, out, count, [&](const uint8_t* src, uint8_t* dst, int n) {
        GatherColors<CI, EI>(src, inPlace, colorsIn, n);
        CMM::ProcessPixels(transform, engineIn_, unpack_, engineOut_, pack_, colorsIn, colorsOut, n);
        ScatterPixels<CI, EI, CO, EO>(
            src, inPlace, [&](int i) { return colorsOut[i]; }, dst, outPlace, n);
    });
}

template <int CI, int EI, int EO>
void EngineRun8::RunLab(const CMM::cXForm& transform, const uint8_t* in, uint8_t* out, int count) const
{
    // The processors' own blocks: pixels converted in place come out as from their loop.
    constexpr int Block = ProcessingBlock;
    constexpr size_t NI = CI + EI, NO = 3 + EO;
    const CMM::cPrecalc8& fast = *transform.Fast8();
    uint8_t colorsIn[Block * CI];
    uint16_t words[Block * 3];
    int8_t inPlace[CI + EI], outPlace[3 + EO];
    std::copy_n(inPlace_, NI, inPlace);
    std::copy_n(outPlace_, NO, outPlace);
    ForEachBlock<Block, NI, NO>(in, out, count, [&](const uint8_t* src, uint8_t* dst, int n) {
        // The whole block is read into words (or, packed in one pass, a block of 8 ahead) before
        // any of it is written.
        const uint8_t* colors = src;
        if (!plainIn_) {
            GatherColors<CI, EI>(src, inPlace, colorsIn, n);
            colors = colorsIn;
        }
        if (plain_) {
            // The engine packs the words itself where it can, in the pass that makes them.
            const int done = fast.ConvertHigh8Blocks(colors, dst, n);
            if (done < n) {
                fast.ConvertWords(colors + size_t(done) * CI, words, n - done);
                PackLab8(words, dst + size_t(done) * 3, (n - done) * 3);
            }
            return;
        }
        fast.ConvertWords(colors, words, n);
        ScatterPixels<CI, EI, 3, EO>(
            src, inPlace, [&](int i) { return OutputConvDo::Convert<uint8_t, true>(words[i]); }, dst, outPlace, n);
    });
}

} // namespace Vemar::DataStorage::Detail
