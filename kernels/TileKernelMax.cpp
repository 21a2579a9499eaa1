/*
 * Builds the compile-time table of max members, one for each choice of D, A and B, and returns its
 * description.
 */
#include "kernels/TileKernelMax.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_max, Scalar::TileKernel_max, false, 3>("max");
} // namespace

TileKernelFamilyInfo tileKernelFamily_max()
{
    return {"max", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
