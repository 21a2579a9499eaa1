#pragma once

#include "cmm/ColorFormat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The per-sample arithmetic between stored samples and the colour engine's 16-bit words, shared by
// the static and the dynamic colour processors so that both give the same samples for the same
// pair. Lab colour channels have the full scale 65280 (0xFF00), every other channel and alpha
// 65535. Float samples are rounded half away from zero and clamped to 0..65535, NaN giving 0.

namespace Vemar::DataStorage::Detail {

// Samples are read and written through memcpy: a caller's buffer need not be aligned.
template <typename T> inline T LoadSample(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T> inline void StoreSample(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// Stored sample to engine word.
struct InputConvDo
{
    static uint16_t RoundFloat(float p)
    {
        if (std::isnan(p))
            return 0;
        const float q = p >= 0.0f ? p + 0.5f : p - 0.5f;
        if (q >= 65535.0f)
            return 65535;
        if (q < 1.0f)
            return 0;
        return uint16_t(q);
    }

    template <bool Lab> static uint16_t Convert(uint8_t x) { return Lab ? uint16_t(x * 256u) : uint16_t(x * 257u); }
    template <bool Lab> static uint16_t Convert(uint16_t x) { return Lab ? uint16_t((256u * x + 128u) / 257u) : x; }
    template <bool Lab> static uint16_t Convert(float x)
    {
        // The product is rounded to single precision before it is rounded to an integer.
        const float p = x * (Lab ? 65280.0f : 65535.0f);
        return RoundFloat(p);
    }
};

// Engine word to stored sample.
struct OutputConvDo
{
    static constexpr float InverseLab = 1.5318628e-05f; // nearest to 1/65280
    static constexpr float InverseCommon = 1.5259022e-05f; // nearest to 1/65535

    template <typename T, bool Lab> static T Convert(uint16_t w);
};

template <> inline uint8_t OutputConvDo::Convert<uint8_t, true>(uint16_t w)
{
    return uint8_t(((w < 65280u ? w : 65280u) + 127u) >> 8);
}
template <> inline uint8_t OutputConvDo::Convert<uint8_t, false>(uint16_t w)
{
    return uint8_t((w + 127u) / 257u);
}
template <> inline uint16_t OutputConvDo::Convert<uint16_t, true>(uint16_t w)
{
    return uint16_t(((w < 65280u ? w : 65280u) * 257u + 128u) >> 8);
}
template <> inline uint16_t OutputConvDo::Convert<uint16_t, false>(uint16_t w)
{
    return w;
}
template <> inline float OutputConvDo::Convert<float, true>(uint16_t w)
{
    return float(w < 65280u ? w : 65280u) * InverseLab;
}
template <> inline float OutputConvDo::Convert<float, false>(uint16_t w)
{
    return float(w) * InverseCommon;
}

// The stored position of canonical sample k of a pixel of n samples, for a layout (bits 10 and 11
// of a format word as 0..3); the same map places canonical sample k on output. Canonical order:
// the colour channels, then the extras.
constexpr int StoredSampleIndex(int layout, int k, int n)
{
    switch (layout) {
    case 0:
        return k;
    case 1: // reversed
        return n - 1 - k;
    case 2: // extras first: the last canonical sample stands first
        return k < n - 1 ? k + 1 : 0;
    default: // reversed, extras last
        return k < n - 1 ? n - 2 - k : n - 1;
    }
}

// Pixels a processor converts per pass: the samples of a block are read into working pixels, the
// block is evaluated, then written out. Kept apart, the sample loops do not wait on the
// transform's branches and the evaluation loop is the same as a bare one; the results are those
// of one pixel at a time.
inline constexpr int ProcessingBlock = 128;

// The stored sample type of a word's sample size code (1 8-bit, 2 16-bit, 0 float).
template <int Code> struct SampleOfCode;
template <> struct SampleOfCode<1>
{
    using type = uint8_t;
};
template <> struct SampleOfCode<2>
{
    using type = uint16_t;
};
template <> struct SampleOfCode<0>
{
    using type = float;
};

// The fields of a format word as compile-time constants.
template <uint32_t F> struct tColorFormat
{
    static constexpr uint32_t Word = F;
    static constexpr int Colors = CMM::ColorFormat::Channels(F);
    static constexpr int Extras = CMM::ColorFormat::Extra(F);
    static constexpr int SizeCode = CMM::ColorFormat::Bytes(F);
    static constexpr int Space = CMM::ColorFormat::Space(F);
    static constexpr bool IsLab = Space == 4;
    using Sample = typename SampleOfCode<SizeCode>::type;
    static constexpr int PixelBytes = (Colors + Extras) * int(sizeof(Sample));
};

} // namespace Vemar::DataStorage::Detail
