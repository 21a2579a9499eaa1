/*
 * Puts the 27 add_sat members, SSE2 and scalar entries side by side, into a constant table for the
 * index.
 */
#include "kernels/TileKernelAddSat.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_add_sat, Scalar::TileKernel_add_sat, false, 3>("add_sat");
} // namespace

TileKernelFamilyInfo tileKernelFamily_add_sat()
{
    return {"add_sat", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
