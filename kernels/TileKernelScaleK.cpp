/*
 * Exposes the 27 scale_k records, three formats for each of K, D and A, from a constexpr table
 * needing no set-up.
 */
#include "kernels/TileKernelScaleK.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_scale_k, Scalar::TileKernel_scale_k, true, 3>("scale_k");
} // namespace

TileKernelFamilyInfo tileKernelFamily_scale_k()
{
    return {"scale_k", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
