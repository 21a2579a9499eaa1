/*
 * Exposes 81 records rather than the plain union's 27, because the format of the constant k is a
 * fourth choice.
 */
#include "kernels/TileKernelUnionK.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_union_k, Scalar::TileKernel_union_k, true, 4>("union_k");
} // namespace

TileKernelFamilyInfo tileKernelFamily_union_k()
{
    return {"union_k", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
