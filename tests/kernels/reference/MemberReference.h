#pragma once

// The reference model addressed the way the kernel index describes a member: by family name and
// element types, so that suites can walk the index and check any member against the model.

#include "kernels/TileKernelIndex.h"

#include "kernels/reference/KernelReference.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Vemar::KernelReference {

enum class Family
{
    Invert,
    Erase,
    Ipol3,
    Ipol3K,
    Ipol3Wk,
    Add,
    AddSat,
    Union,
    Max,
    Min,
    Copy,
    Mul,
    Sub,
    SubClamp,
    AddK,
    UnionK,
    ScaleK
};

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
    static const std::pair<const char*, Family> others[] = {{"add", Family::Add}, {"add_sat", Family::AddSat},
        {"union", Family::Union}, {"max", Family::Max}, {"min", Family::Min}, {"copy", Family::Copy},
        {"mul", Family::Mul}, {"sub", Family::Sub}, {"sub_clamp", Family::SubClamp}, {"add_k", Family::AddK},
        {"union_k", Family::UnionK}, {"scale_k", Family::ScaleK}};
    for (const auto& [name, value] : others)
        if (family == name)
            return value;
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
    case Family::Add:
        return add(dst, ops[0], ops[1]);
    case Family::AddSat:
        return addSat(dst, ops[0], ops[1]);
    case Family::Union:
        return alphaUnion(dst, ops[0], ops[1]);
    case Family::Max:
        return maximum(dst, ops[0], ops[1]);
    case Family::Min:
        return minimum(dst, ops[0], ops[1]);
    case Family::Copy:
        return copy(dst, ops[0]);
    case Family::Mul:
        return mul(dst, ops[0], ops[1]);
    case Family::Sub:
        return sub(dst, ops[0], ops[1]);
    case Family::SubClamp:
        return subClamp(dst, ops[0], ops[1]);
    case Family::AddK:
        return addK(dst, k, ops[0], ops[1]);
    case Family::UnionK:
        return unionK(dst, k, ops[0], ops[1]);
    case Family::ScaleK:
        return scaleK(dst, k, ops[0]);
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
