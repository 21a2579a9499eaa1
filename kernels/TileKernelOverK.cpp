/*
 * Joins the constant-opacity family's parts in u8, u16, f32 order, once, in a static vector that
 * the result points into.
 */
#include "kernels/TileKernelOverTables.h"

namespace Vemar::DataStorage {

TileKernelFamilyInfo tileKernelFamily_over_k()
{
    static const std::vector<TileKernelMemberInfo> members
        = joinOverTargetTables(overKMembersForTarget<0>(), overKMembersForTarget<1>(), overKMembersForTarget<2>());
    return {"over_k", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
