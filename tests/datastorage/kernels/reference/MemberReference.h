#pragma once

// The reference model addressed the way the kernel index describes a member: by family name and
// element types, so that suites can walk the index and check any member against the model.

#include "datastorage/kernels/TileKernelIndex.h"

#include "datastorage/kernels/reference/KernelReference.h"

#include <gtest/gtest.h>

#include <string>

namespace Vemar::KernelReference {

enum class Family
{
    Invert,
    Erase,
    Ipol3,
    Ipol3K,
    Ipol3Wk
};

inline Fmt fmtOf(int32_t channelType)
{
    return static_cast<Fmt>(-1 - channelType);
}

inline Family familyOf(const DataStorage::TileKernelMemberInfo& m)
{
    const std::string family = m.family;
    if (family == "invert")
        return Family::Invert;
    if (family == "erase")
        return Family::Erase;
    if (family == "ipol3")
        return Family::Ipol3;
    if (family == "ipol3_k")
        return Family::Ipol3K;
    EXPECT_EQ(family, "ipol3_wk") << "no reference for this family";
    return Family::Ipol3Wk;
}

// One element of a member: k is ignored by families without a scalar; ops in operand order.
inline Val referenceElement(Family family, Fmt dst, Val k, const Val* ops)
{
    switch (family) {
    case Family::Invert:
        return invert(dst, ops[0]);
    case Family::Erase:
        return erase(dst, ops[0], ops[1]);
    case Family::Ipol3:
        return ipol3(dst, ops[0], ops[1], ops[2]);
    case Family::Ipol3K:
        return ipol3k(dst, k, ops[0], ops[1]);
    case Family::Ipol3Wk:
        return ipol3wk(dst, k, ops[0], ops[1], ops[2]);
    }
    return {};
}

inline Val scalarValue(Fmt fmt, uint32_t bits)
{
    switch (fmt) {
    case Fmt::U8:
        return Val::u8(bits);
    case Fmt::U16:
        return Val::u16(bits);
    case Fmt::F32:
        return Val::f32(floatFromBits(bits));
    }
    return {};
}

} // namespace Vemar::KernelReference
