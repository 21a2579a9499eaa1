/*
 * Builds records 81 to 161 of the plane-alpha family, those with u16 targets, as a compile-time
 * table.
 */
#include "kernels/TileKernelOver.h"

#include "kernels/TileKernelOverTables.h"

namespace Vemar::DataStorage {

namespace {
constexpr OverTargetMembers members = makeOverTargetTable<TileKernel_over, Scalar::TileKernel_over, false, 1>("over");
} // namespace

template <> const OverTargetMembers& overMembersForTarget<1>()
{
    return members;
}

} // namespace Vemar::DataStorage
