/*
 * Builds the compile-time table of min members over the formats of D, A and B, and returns its
 * description.
 */
#include "kernels/TileKernelMin.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_min, Scalar::TileKernel_min, false, 3>("min");
} // namespace

TileKernelFamilyInfo tileKernelFamily_min()
{
    return {"min", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
