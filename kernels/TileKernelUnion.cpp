/*
 * Exposes the alpha union's 27 records, one per choice of D, A and B, from a table built at
 * compile time.
 */
#include "kernels/TileKernelUnion.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_union, Scalar::TileKernel_union, false, 3>("union");
} // namespace

TileKernelFamilyInfo tileKernelFamily_union()
{
    return {"union", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
