/*
 * Builds records 162 to 242 of the plane-alpha family, those with f32 targets, as a compile-time
 * table.
 */
#include "kernels/TileKernelOver.h"

#include "kernels/TileKernelOverTables.h"

namespace Vemar::DataStorage {

namespace {
constexpr OverTargetMembers members = makeOverTargetTable<TileKernel_over, Scalar::TileKernel_over, false, 2>("over");
} // namespace

template <> const OverTargetMembers& overMembersForTarget<2>()
{
    return members;
}

} // namespace Vemar::DataStorage
