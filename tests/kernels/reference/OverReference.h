#pragma once

// Element model of the three over-compositing families (over, over_k, over_wk), written from
// their rules with the plain float steps of KernelReference, and a runner that calls a member
// through the kernel index with one set of inputs in every lane of a step.

#include "kernels/TileKernelIndex.h"

#include "kernels/reference/KernelReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Vemar::KernelReference {

// How the second alpha is formed: read from a2, the opacity k, or k times a2.
enum class OverFamily
{
    Plane,
    Constant,
    Scaled
};

inline OverFamily overFamilyOf(const std::string& family)
{
    if (family == "over_k")
        return OverFamily::Constant;
    if (family == "over_wk")
        return OverFamily::Scaled;
    EXPECT_EQ(family, "over");
    return OverFamily::Plane;
}

inline bool isOverFamily(const std::string& family)
{
    return family == "over" || family == "over_k" || family == "over_wk";
}

// An operand as the arithmetic sees it: integers times the float nearest 1/max, floats as stored.
inline float widened(Val v)
{
    return v.fmt == Fmt::F32 ? v.x : convert(v, Fmt::F32).x;
}

// One target element: c1 where the union alpha is zero, else N / U limited to 1.0, converted to
// the target format (clamped, NaN to 0, for integer targets).
inline Val overElement(Fmt dst, OverFamily family, float k, Val c1, Val a1, Val c2, Val a2)
{
    const float alpha1 = widened(a1);
    float alpha2 = k;
    if (family == OverFamily::Plane)
        alpha2 = widened(a2);
    else if (family == OverFamily::Scaled)
        alpha2 = k * widened(a2);
    const float sum = alpha1 + alpha2;
    const float product = alpha1 * alpha2;
    const float unionAlpha = sum - product;
    if (unionAlpha == 0.0f)
        return convert(c1, dst);
    const float firstTerm = (widened(c1) * alpha1) * (1.0f - alpha2);
    const float secondTerm = widened(c2) * alpha2;
    const float numerator = firstTerm + secondTerm;
    const float result = numerator < unionAlpha ? numerator / unionAlpha : 1.0f;
    return convert(Val::f32(result), dst);
}

inline const DataStorage::TileKernelMemberInfo* overMemberNamed(const std::string& name)
{
    for (const DataStorage::TileKernelFamilyInfo& f : DataStorage::tileKernelFamilies())
        for (int32_t i = 0; i < f.count; ++i)
            if (DataStorage::tileKernelMemberName(f.members[i]) == name)
                return &f.members[i];
    ADD_FAILURE() << "no member " << name;
    return nullptr;
}

// The inputs of one element of an over member: the opacity (ignored by over) and the four
// operands in argument order.
struct OverInputs
{
    float k;
    Val c1, a1, c2, a2;
};

// Sixteen lanes of one step, each plane in its own format, 16-byte aligned.
class OverStep
{
public:
    explicit OverStep(const DataStorage::TileKernelMemberInfo& member)
        : m_member(member)
    {
        for (int j = 0; j < 5; ++j) {
            m_fmts[j] = static_cast<Fmt>(-1 - member.formats[j]);
            m_planes[j].assign(16 * 4 + 16, 0);
        }
    }

    Fmt dstFmt() const { return m_fmts[0]; }
    Fmt operandFmt(int operand) const { return m_fmts[1 + operand]; }

    void set(int lane, const OverInputs& in)
    {
        m_k[lane] = in.k;
        const Val ops[4] = {in.c1, in.a1, in.c2, in.a2};
        for (int j = 0; j < 4; ++j)
            store(ops[j], at(j + 1, lane));
    }

    // Runs the member (SSE2 or scalar twin) over the step; every lane must share one k.
    std::vector<Val> run(bool sse2)
    {
        const void* operands[4];
        for (int j = 0; j < 4; ++j)
            operands[j] = at(j + 1, 0);
        std::memset(at(0, 0), 0xA5, 64);
        const DataStorage::KernelSize size{16, 1};
        uint32_t k;
        std::memcpy(&k, &m_k[0], sizeof k);
        (sse2 ? m_member.sse2 : m_member.scalar)(&size, k, at(0, 0), operands);
        std::vector<Val> out;
        for (int lane = 0; lane < 16; ++lane)
            out.push_back(load(m_fmts[0], at(0, lane)));
        return out;
    }

private:
    unsigned char* at(int plane, int lane)
    {
        unsigned char* base = m_planes[plane].data();
        base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
        return base + lane * elementSize(m_fmts[plane]);
    }

    const DataStorage::TileKernelMemberInfo& m_member;
    Fmt m_fmts[5];
    std::vector<unsigned char> m_planes[5];
    float m_k[16] = {};
};

} // namespace Vemar::KernelReference
