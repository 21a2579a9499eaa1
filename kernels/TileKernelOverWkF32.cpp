/*
 * Builds records 162 to 242 of the over_wk family, the f32 targets, with the float scalar flag
 * set.
 */
#include "kernels/TileKernelOverWk.h"

#include "kernels/TileKernelOverTables.h"

namespace Vemar::DataStorage {

namespace {
constexpr OverTargetMembers members
    = makeOverTargetTable<TileKernel_over_wk, Scalar::TileKernel_over_wk, true, 2>("over_wk");
} // namespace

template <> const OverTargetMembers& overWkMembersForTarget<2>()
{
    return members;
}

} // namespace Vemar::DataStorage
