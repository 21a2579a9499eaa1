#pragma once

#include "kernels/TileKernelIndex.h"

#include <array>
#include <cstdint>
#include <vector>

// The index records of the three over families, built in one file per family and target format
// (TileKernelOverU8.cpp, TileKernelOverKF32.cpp, ...): one file holding all 243 members of a
// family, each an SSE2 loop and its scalar twin, takes minutes to compile, nine files of 81
// spread over the build's jobs. Each family's file joins its three parts.

namespace Vemar::DataStorage {

// The 81 members of one target format (digit 0 u8, 1 u16, 2 f32): members 81 * digit onwards.
using OverTargetMembers = std::array<TileKernelMemberInfo, 81>;

template <int TargetDigit> const OverTargetMembers& overMembersForTarget();
template <int TargetDigit> const OverTargetMembers& overKMembersForTarget();
template <int TargetDigit> const OverTargetMembers& overWkMembersForTarget();
template <> const OverTargetMembers& overMembersForTarget<0>();
template <> const OverTargetMembers& overMembersForTarget<1>();
template <> const OverTargetMembers& overMembersForTarget<2>();
template <> const OverTargetMembers& overKMembersForTarget<0>();
template <> const OverTargetMembers& overKMembersForTarget<1>();
template <> const OverTargetMembers& overKMembersForTarget<2>();
template <> const OverTargetMembers& overWkMembersForTarget<0>();
template <> const OverTargetMembers& overWkMembersForTarget<1>();
template <> const OverTargetMembers& overWkMembersForTarget<2>();

// The 81 records of one target format of a family; FloatScalar for the families with an opacity k.
template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool FloatScalar,
    int TargetDigit>
constexpr OverTargetMembers makeOverTargetTable(const char* family)
{
    return makeTileKernelTableRange<Sse2Member, ScalarMember, FloatScalar, 5, 81 * TargetDigit, 81>(family);
}

// A family's 243 records in member order, from its three parts.
inline std::vector<TileKernelMemberInfo> joinOverTargetTables(
    const OverTargetMembers& u8Targets, const OverTargetMembers& u16Targets, const OverTargetMembers& f32Targets)
{
    std::vector<TileKernelMemberInfo> members(u8Targets.begin(), u8Targets.end());
    members.insert(members.end(), u16Targets.begin(), u16Targets.end());
    members.insert(members.end(), f32Targets.begin(), f32Targets.end());
    return members;
}

} // namespace Vemar::DataStorage
