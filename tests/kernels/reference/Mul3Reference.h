#pragma once

// The three-operand product a * b * c, modelled from its rules with plain division: one rounding
// of the whole product in 8 bits (constant 32258), two in 16 bits (a * b first), (a * b) * c in
// single precision as IEEE gives it (a zero keeps its sign); computed in the widest operand format.

#include "kernels/reference/KernelReference.h"

namespace Vemar::KernelReference {

inline Val mul3(Fmt dst, Val a, Val b, Val c)
{
    const Fmt t = wider(wider(a.fmt, b.fmt), c.fmt);
    const Val x = convert(a, t);
    const Val y = convert(b, t);
    const Val z = convert(c, t);
    Val r;
    switch (t) {
    case Fmt::U8:
        r = Val::u8((x.i * y.i * z.i + 32258u) / 65025u);
        break;
    case Fmt::U16: {
        const uint32_t xy = static_cast<uint32_t>((uint64_t{x.i} * y.i + 32767u) / 65535u);
        r = Val::u16(static_cast<uint32_t>((uint64_t{xy} * z.i + 32767u) / 65535u));
        break;
    }
    case Fmt::F32: {
        const float xy = x.x * y.x;
        r = Val::f32(xy * z.x);
        break;
    }
    }
    return convert(r, dst);
}

} // namespace Vemar::KernelReference
