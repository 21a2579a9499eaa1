/*
 * Builds records 0 to 80 of the constant-opacity family, the u8 targets, at compile time for the
 * joining function.
 */
#include "kernels/TileKernelOverK.h"

#include "kernels/TileKernelOverTables.h"

namespace Vemar::DataStorage {

namespace {
constexpr OverTargetMembers members
    = makeOverTargetTable<TileKernel_over_k, Scalar::TileKernel_over_k, true, 0>("over_k");
} // namespace

template <> const OverTargetMembers& overKMembersForTarget<0>()
{
    return members;
}

} // namespace Vemar::DataStorage
