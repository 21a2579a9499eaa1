#include "cmm/ColorFormat.h"

#include <QtGlobal>

#include <cmath>
#include <cstring>

namespace Vemar::CMM {

uint16_t UnpackFloatSample(float s)
{
    if (std::isnan(s))
        return 0;
    float t = s * 65535.0f;
    t = t < 0.0f ? t - 0.5f : t + 0.5f;
    // Clamped in float first: the integer conversion of an out-of-range float is undefined.
    if (t <= 0.0f)
        return 0;
    if (t >= 65535.0f)
        return 65535;
    return uint16_t(t);
}

float PackFloatSample(uint16_t v)
{
    // 1/65535 in single precision (bits 0x37800080).
    return float(v) * (1.0f / 65535.0f);
}

namespace {

// The stored-sample index of working sample i (before a one-channel pixel is spread), per layout.
// Words are validated before use; the stored copy still has room for the most a word can name.
constexpr int MaxStoredSamples = 15 + 7;

enum Layout { Plain, Rev, ExtraFirst, RevExtraFirst };

template <Layout L> inline int StoredIndex(int i, int n)
{
    switch (L) {
    case Plain:
        return i;
    case Rev:
        return n - 1 - i;
    case ExtraFirst:
        return i < n - 1 ? i + 1 : 0;
    case RevExtraFirst:
        return i < n - 1 ? n - 2 - i : n - 1;
    }
    return i;
}

// Sample kinds: conversion of one stored sample that lands in working position i.
struct S8
{
    using T = uint8_t;
    static uint16_t In(T s, int) { return uint16_t(s * 257u); }
    static T Out(uint16_t v, int) { return T((uint32_t(v) + 127u) / 257u); }
};

struct S16
{
    using T = uint16_t;
    static uint16_t In(T s, int) { return s; }
    static T Out(uint16_t v, int) { return v; }
};

struct SFloat
{
    using T = float;
    static uint16_t In(T s, int) { return UnpackFloatSample(s); }
    static T Out(uint16_t v, int) { return PackFloatSample(v); }
};

struct SLabFloat
{
    using T = float;
    static uint16_t In(T s, int i)
    {
        if (i >= 3)
            return UnpackFloatSample(s);
        if (std::isnan(s))
            s = 0.0f;
        if (i == 0) {
            const float L = s < 0.0f ? 0.0f : (s > 100.0f ? 100.0f : s);
            return uint16_t(L * 652.8f + 0.5f);
        }
        const float c = s < -128.0f ? -128.0f : (s > 127.9961f ? 127.9961f : s);
        const float v = (c + 128.0f) * 256.0f + 0.5f;
        return uint16_t(v > 65535.0f ? 65535.0f : v);
    }
    static T Out(uint16_t v, int i)
    {
        if (i >= 3)
            return PackFloatSample(v);
        if (i == 0)
            return float(v) * 0.0015318628f;
        return float(v) * 0.00390625f - 128.0f;
    }
};

// LabForm: as the float Lab routines place their samples, with only those from the fourth on
// converted; the first three working slots are left as they are.
template <class S, Layout L, bool Gray, bool LabForm = false>
const uint8_t* Unpack(const uint8_t* stored, uint16_t* w, int n)
{
    using T = typename S::T;
    T s[MaxStoredSamples];
    std::memcpy(s, stored, size_t(n) * sizeof(T));
    if (LabForm) {
        for (int i = 3; i < n; ++i)
            w[i] = S::In(s[StoredIndex<L>(i, n)], i);
    } else if (Gray) {
        const uint16_t g = S::In(s[StoredIndex<L>(0, n)], 0);
        w[0] = w[1] = w[2] = g;
        for (int k = 1; k < n; ++k)
            w[2 + k] = S::In(s[StoredIndex<L>(k, n)], 2 + k);
    } else {
        for (int i = 0; i < n; ++i)
            w[i] = S::In(s[StoredIndex<L>(i, n)], i);
    }
    return stored + size_t(n) * sizeof(T);
}

// LabForm: the first three samples are written as zero, those from the fourth on converted.
template <class S, Layout L, bool Gray, bool LabForm = false>
uint8_t* Pack(const uint16_t* w, uint8_t* stored, int n)
{
    using T = typename S::T;
    T s[MaxStoredSamples];
    if (LabForm) {
        for (int i = 0; i < n; ++i)
            s[StoredIndex<L>(i, n)] = i < 3 ? T(0) : S::Out(w[i], i);
    } else if (Gray) {
        s[StoredIndex<L>(0, n)] = S::Out(w[0], 0);
        for (int k = 1; k < n; ++k)
            s[StoredIndex<L>(k, n)] = S::Out(w[2 + k], 2 + k);
    } else {
        for (int i = 0; i < n; ++i)
            s[StoredIndex<L>(i, n)] = S::Out(w[i], i);
    }
    std::memcpy(stored, s, size_t(n) * sizeof(T));
    return stored + size_t(n) * sizeof(T);
}

template <class S, bool Gray> struct Routines
{
    static UnpackFn Unpacker(Layout l)
    {
        switch (l) {
        case Plain:
            return &Unpack<S, Plain, Gray>;
        case Rev:
            return &Unpack<S, Rev, Gray>;
        case ExtraFirst:
            return &Unpack<S, ExtraFirst, Gray>;
        case RevExtraFirst:
            return &Unpack<S, RevExtraFirst, Gray>;
        }
        return nullptr;
    }
    static PackFn Packer(Layout l)
    {
        switch (l) {
        case Plain:
            return &Pack<S, Plain, Gray>;
        case Rev:
            return &Pack<S, Rev, Gray>;
        case ExtraFirst:
            return &Pack<S, ExtraFirst, Gray>;
        case RevExtraFirst:
            return &Pack<S, RevExtraFirst, Gray>;
        }
        return nullptr;
    }
};

Layout LayoutOf(cColorFormat f)
{
    return Layout((ColorFormat::Reversed(f) ? 1 : 0) | (ColorFormat::ExtraFirst(f) ? 2 : 0));
}

// Chooses the routine of a word through Pick<S, Gray>::Get(layout).
template <template <class, bool> class Pick> auto Select(cColorFormat f) -> decltype(Pick<S8, false>::Get(Plain))
{
    const Layout l = LayoutOf(f);
    const bool gray = ColorFormat::Channels(f) == 1;
    const int bytes = ColorFormat::Bytes(f);
    if (ColorFormat::Space(f) == 4 && bytes == 0)
        return Pick<SLabFloat, false>::Get(l);
    switch (bytes) {
    case 0:
        return gray ? Pick<SFloat, true>::Get(l) : Pick<SFloat, false>::Get(l);
    case 1:
        return gray ? Pick<S8, true>::Get(l) : Pick<S8, false>::Get(l);
    case 2:
        return gray ? Pick<S16, true>::Get(l) : Pick<S16, false>::Get(l);
    default:
        qCritical("Unsupported bytes size: %d\n", bytes);
        return nullptr;
    }
}

template <class S, bool Gray> struct PickUnpack
{
    static UnpackFn Get(Layout l) { return Routines<S, Gray>::Unpacker(l); }
};
template <class S, bool Gray> struct PickPack
{
    static PackFn Get(Layout l) { return Routines<S, Gray>::Packer(l); }
};

} // namespace

#define VEMAR_LAB_FORM(bits, S, suffix, L)                                                                   \
    const uint8_t* Unpack##bits##Lab##suffix(const uint8_t* stored, uint16_t* working, int n)                  \
    {                                                                                                          \
        return Unpack<S, L, false, true>(stored, working, n);                                                  \
    }                                                                                                          \
    uint8_t* Pack##bits##Lab##suffix(const uint16_t* working, uint8_t* stored, int n)                          \
    {                                                                                                          \
        return Pack<S, L, false, true>(working, stored, n);                                                    \
    }

VEMAR_LAB_FORM(8, S8, , Plain)
VEMAR_LAB_FORM(8, S8, Reversed, Rev)
VEMAR_LAB_FORM(8, S8, ExtraFirst, ExtraFirst)
VEMAR_LAB_FORM(8, S8, ReversedExtraFirst, RevExtraFirst)
VEMAR_LAB_FORM(16, S16, , Plain)
VEMAR_LAB_FORM(16, S16, Reversed, Rev)
VEMAR_LAB_FORM(16, S16, ExtraFirst, ExtraFirst)
VEMAR_LAB_FORM(16, S16, ReversedExtraFirst, RevExtraFirst)

#undef VEMAR_LAB_FORM

UnpackFn SelectUnpackRoutine(cColorFormat format)
{
    return Select<PickUnpack>(format);
}

PackFn SelectPackRoutine(cColorFormat format)
{
    return Select<PickPack>(format);
}

bool IsSupportedColorFormat(cColorFormat format)
{
    const int bytes = ColorFormat::Bytes(format);
    if (bytes > 2) {
        qCritical("Unsupported bytes size: %d\n", bytes);
        return false;
    }
    const int colour = ColorFormat::Channels(format);
    const int padded = colour < 3 ? 3 : colour;
    if (padded + ColorFormat::Extra(format) > MaxWorkingSlots) {
        qCritical("Unsupported format: %d colour and %d extra channels do not fit a pixel\n", colour,
            ColorFormat::Extra(format));
        return false;
    }
    return true;
}

} // namespace Vemar::CMM
