/*
 * Joins the over_wk parts with u8 targets first and f32 last; the static vector must outlive every
 * returned info record.
 */
#include "kernels/TileKernelOverTables.h"

namespace Vemar::DataStorage {

TileKernelFamilyInfo tileKernelFamily_over_wk()
{
    static const std::vector<TileKernelMemberInfo> members
        = joinOverTargetTables(overWkMembersForTarget<0>(), overWkMembersForTarget<1>(), overWkMembersForTarget<2>());
    return {"over_wk", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
