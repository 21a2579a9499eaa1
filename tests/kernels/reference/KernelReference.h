#pragma once

// Element-by-element model of the tile kernels' arithmetic, written straight from the rules of
// each family with plain integer division and single-precision float steps. It shares no code
// with the kernels, so a kernel and this model agreeing means the arithmetic is what we intend,
// not merely that two copies of one routine match.
//
// Formats are decided at run time here (the kernels fix them at compile time) so that one model
// serves every member of every family.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Vemar::KernelReference {

enum class Fmt : int
{
    U8 = 0,
    U16 = 1,
    F32 = 2
};

// The format of one of the store's element types (-1 u8, -2 u16, -3 f32).
inline Fmt fmtOf(int32_t channelType)
{
    return static_cast<Fmt>(-1 - channelType);
}

inline int elementSize(Fmt f)
{
    return f == Fmt::U8 ? 1 : f == Fmt::U16 ? 2 : 4;
}

inline Fmt wider(Fmt a, Fmt b)
{
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

inline float floatFromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint32_t bitsOfFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The single-precision factors that turn integer elements into fractions.
inline float inv255()
{
    return floatFromBits(0x3B808081u);
}
inline float inv65535()
{
    return floatFromBits(0x37800080u);
}

// One element: an integer (u8, u16) or a float (f32).
struct Val
{
    Fmt fmt = Fmt::U8;
    uint32_t i = 0;
    float x = 0.0f;

    static Val u8(uint32_t v) { return {Fmt::U8, v & 0xFFu, 0.0f}; }
    static Val u16(uint32_t v) { return {Fmt::U16, v & 0xFFFFu, 0.0f}; }
    static Val f32(float v) { return {Fmt::F32, 0, v}; }
};

// Nearest integer, halves to even, of a finite value; written out by hand instead of relying on
// the floating-point environment.
inline double roundHalfEven(double v)
{
    const double lower = std::floor(v);
    const double diff = v - lower;
    if (diff > 0.5)
        return lower + 1.0;
    if (diff < 0.5)
        return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

// Float to an integer format: the single-precision product with the maximum, rounded half to
// even, clamped to the format's range; NaN gives 0.
inline uint32_t floatToInt(float x, float scale, uint32_t maxValue)
{
    const float p = x * scale;
    if (std::isnan(p) || p <= 0.0f)
        return 0;
    if (p >= static_cast<float>(maxValue))
        return maxValue;
    return static_cast<uint32_t>(roundHalfEven(static_cast<double>(p)));
}

inline Val convert(Val v, Fmt to)
{
    if (v.fmt == to)
        return v;
    switch (to) {
    case Fmt::U8:
        if (v.fmt == Fmt::U16)
            return Val::u8((v.i + 127u) / 257u);
        return Val::u8(floatToInt(v.x, 255.0f, 255u));
    case Fmt::U16:
        if (v.fmt == Fmt::U8)
            return Val::u16(v.i * 257u);
        return Val::u16(floatToInt(v.x, 65535.0f, 65535u));
    case Fmt::F32:
        if (v.fmt == Fmt::U8)
            return Val::f32(static_cast<float>(v.i) * inv255());
        return Val::f32(static_cast<float>(v.i) * inv65535());
    }
    return v;
}

// max - x in x's own format.
inline Val complement(Val v)
{
    switch (v.fmt) {
    case Fmt::U8:
        return Val::u8(255u - v.i);
    case Fmt::U16:
        return Val::u16(65535u - v.i);
    case Fmt::F32:
        return Val::f32(1.0f - v.x);
    }
    return v;
}

// Product of two fractions of one format, rounded to nearest for the integer formats.
inline Val product(Val a, Val b)
{
    switch (a.fmt) {
    case Fmt::U8:
        return Val::u8((a.i * b.i + 127u) / 255u);
    case Fmt::U16:
        return Val::u16(static_cast<uint32_t>((uint64_t{a.i} * b.i + 32767u) / 65535u));
    case Fmt::F32:
        return Val::f32(a.x * b.x);
    }
    return a;
}

// a * (max - w) + b * w with one rounding of the sum; in float the four single-precision steps
// 1 - w, (1 - w) * a, w * b and their sum, in that order.
inline Val blend(Val a, Val b, Val w)
{
    switch (a.fmt) {
    case Fmt::U8:
        return Val::u8(((255u - w.i) * a.i + w.i * b.i + 127u) / 255u);
    case Fmt::U16: {
        const uint64_t t = uint64_t{65535u - w.i} * a.i + uint64_t{w.i} * b.i;
        return Val::u16(static_cast<uint32_t>((t + 32767u) / 65535u));
    }
    case Fmt::F32: {
        const float s = 1.0f - w.x;
        const float p = s * a.x;
        const float q = w.x * b.x;
        return Val::f32(p + q);
    }
    }
    return a;
}

// ---- the families ---------------------------------------------------------------------------

// max - a, computed in a's format.
inline Val invert(Fmt dst, Val a)
{
    return convert(complement(a), dst);
}

// a * (max - b), computed in the wider of the two operand formats.
inline Val erase(Fmt dst, Val a, Val b)
{
    const Fmt t = wider(a.fmt, b.fmt);
    const Val ca = convert(a, t);
    const Val cb = convert(b, t);
    Val r;
    if (t == Fmt::F32) {
        const float q = 1.0f - cb.x;
        r = Val::f32(ca.x * q);
    } else {
        r = product(ca, complement(cb));
    }
    return convert(r, dst);
}

// a * (1 - w) + b * w through a weight plane, computed in the wider of a and b; the weight is
// brought into that format whatever its own width.
inline Val ipol3(Fmt dst, Val a, Val b, Val w)
{
    const Fmt t = wider(a.fmt, b.fmt);
    return convert(blend(convert(a, t), convert(b, t), convert(w, t)), dst);
}

// The same with one constant weight k.
inline Val ipol3k(Fmt dst, Val k, Val a, Val b)
{
    const Fmt t = wider(a.fmt, b.fmt);
    return convert(blend(convert(a, t), convert(b, t), convert(k, t)), dst);
}

// Weight plane times opacity k: computed in the widest of a, b and w; k is brought into that
// format before it scales w.
inline Val ipol3wk(Fmt dst, Val k, Val a, Val b, Val w)
{
    const Fmt t = wider(wider(a.fmt, b.fmt), w.fmt);
    const Val kw = product(convert(k, t), convert(w, t));
    return convert(blend(convert(a, t), convert(b, t), kw), dst);
}

// ---- the element-wise families ---------------------------------------------------------------

// Both operands brought into the wider of their formats.
struct Pair
{
    Val a;
    Val b;
};

inline Pair inWider(Val a, Val b)
{
    const Fmt t = wider(a.fmt, b.fmt);
    return {convert(a, t), convert(b, t)};
}

// Integer results of one format from a plain integer, reduced modulo the format's range.
inline Val wrapped(Fmt f, int64_t v)
{
    const int64_t range = f == Fmt::U8 ? 256 : 65536;
    return f == Fmt::U8 ? Val::u8(static_cast<uint32_t>(((v % range) + range) % range))
                        : Val::u16(static_cast<uint32_t>(((v % range) + range) % range));
}

inline uint32_t maxOf(Fmt f)
{
    return f == Fmt::U8 ? 255u : 65535u;
}

// a + b in the wider operand format: integers wrap, floats are not clamped.
inline Val add(Fmt dst, Val a, Val b)
{
    const Pair p = inWider(a, b);
    if (p.a.fmt == Fmt::F32)
        return convert(Val::f32(p.a.x + p.b.x), dst);
    return convert(wrapped(p.a.fmt, int64_t(p.a.i) + p.b.i), dst);
}

// min(a + b, max); a float sum that is not below 1.0 (NaN included) gives 1.0.
inline Val addSat(Fmt dst, Val a, Val b)
{
    const Pair p = inWider(a, b);
    if (p.a.fmt == Fmt::F32) {
        const float s = p.a.x + p.b.x;
        return convert(Val::f32(s < 1.0f ? s : 1.0f), dst);
    }
    const uint32_t s = p.a.i + p.b.i;
    return convert(wrapped(p.a.fmt, s > maxOf(p.a.fmt) ? maxOf(p.a.fmt) : s), dst);
}

// (a + b) - a * b in float, whatever the formats.
inline Val alphaUnion(Fmt dst, Val a, Val b)
{
    const float x = convert(a, Fmt::F32).x;
    const float y = convert(b, Fmt::F32).x;
    const float s = x + y;
    const float q = x * y;
    return convert(Val::f32(s - q), dst);
}

// The larger value (b only where a < b) and the smaller (b only where b < a), in the wider
// operand format.
inline bool less(Val x, Val y)
{
    return x.fmt == Fmt::F32 ? x.x < y.x : x.i < y.i;
}

inline Val maximum(Fmt dst, Val a, Val b)
{
    const Pair p = inWider(a, b);
    return convert(less(p.a, p.b) ? p.b : p.a, dst);
}

inline Val minimum(Fmt dst, Val a, Val b)
{
    const Pair p = inWider(a, b);
    return convert(less(p.b, p.a) ? p.b : p.a, dst);
}

inline Val copy(Fmt dst, Val a)
{
    return convert(a, dst);
}

inline Val mul(Fmt dst, Val a, Val b)
{
    const Pair p = inWider(a, b);
    return convert(product(p.a, p.b), dst);
}

// a - b: integers wrap, floats are not clamped.
inline Val sub(Fmt dst, Val a, Val b)
{
    const Pair p = inWider(a, b);
    if (p.a.fmt == Fmt::F32)
        return convert(Val::f32(p.a.x - p.b.x), dst);
    return convert(wrapped(p.a.fmt, int64_t(p.a.i) - int64_t(p.b.i)), dst);
}

// max(a - b, 0) before the conversion; a float difference that is not above 0 (NaN and -0.0
// included) gives +0.0.
inline Val subClamp(Fmt dst, Val a, Val b)
{
    const Pair p = inWider(a, b);
    if (p.a.fmt == Fmt::F32) {
        const float d = p.a.x - p.b.x;
        return convert(Val::f32(d > 0.0f ? d : 0.0f), dst);
    }
    return convert(wrapped(p.a.fmt, p.a.i > p.b.i ? p.a.i - p.b.i : 0), dst);
}

// min(a + k * b, max) in the wider of a and b, k brought into that format (narrowed too).
inline Val addK(Fmt dst, Val k, Val a, Val b)
{
    const Pair p = inWider(a, b);
    const Val kk = convert(k, p.a.fmt);
    if (p.a.fmt == Fmt::F32) {
        const float t = kk.x * p.b.x;
        const float s = t + p.a.x;
        return convert(Val::f32(s < 1.0f ? s : 1.0f), dst);
    }
    const uint32_t s = p.a.i + product(kk, p.b).i;
    return convert(wrapped(p.a.fmt, s > maxOf(p.a.fmt) ? maxOf(p.a.fmt) : s), dst);
}

// (k * b + a) - (k * b) * a in float, in that order.
inline Val unionK(Fmt dst, Val k, Val a, Val b)
{
    const float kk = convert(k, Fmt::F32).x;
    const float x = convert(a, Fmt::F32).x;
    const float y = convert(b, Fmt::F32).x;
    const float t = kk * y;
    const float s = t + x;
    const float q = t * x;
    return convert(Val::f32(s - q), dst);
}

// k * a in the wider of k's and a's formats.
inline Val scaleK(Fmt dst, Val k, Val a)
{
    const Fmt t = wider(k.fmt, a.fmt);
    return convert(product(convert(k, t), convert(a, t)), dst);
}

// ---- element access ------------------------------------------------------------------------

inline Val load(Fmt f, const void* p)
{
    switch (f) {
    case Fmt::U8:
        return Val::u8(*static_cast<const uint8_t*>(p));
    case Fmt::U16: {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return Val::u16(v);
    }
    case Fmt::F32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return Val::f32(v);
    }
    }
    return {};
}

inline void store(Val v, void* p)
{
    switch (v.fmt) {
    case Fmt::U8:
        *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v.i);
        break;
    case Fmt::U16: {
        const uint16_t s = static_cast<uint16_t>(v.i);
        std::memcpy(p, &s, sizeof s);
        break;
    }
    case Fmt::F32:
        std::memcpy(p, &v.x, sizeof v.x);
        break;
    }
}

// Bitwise equality of two elements of one format (so NaN and -0.0 compare by their bits).
inline bool sameBits(Val a, Val b)
{
    if (a.fmt != b.fmt)
        return false;
    if (a.fmt == Fmt::F32)
        return bitsOfFloat(a.x) == bitsOfFloat(b.x);
    return a.i == b.i;
}

} // namespace Vemar::KernelReference
