/*
 * Joins the three per-target tables on the first call into a static vector, which keeps the
 * returned pointer valid.
 */
#include "kernels/TileKernelOverTables.h"

namespace Vemar::DataStorage {

TileKernelFamilyInfo tileKernelFamily_over()
{
    static const std::vector<TileKernelMemberInfo> members
        = joinOverTargetTables(overMembersForTarget<0>(), overMembersForTarget<1>(), overMembersForTarget<2>());
    return {"over", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
