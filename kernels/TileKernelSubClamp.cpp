/*
 * Exposes the 27 records of the difference clamped at zero, pairing each SSE2 member with its
 * scalar twin by position.
 */
#include "kernels/TileKernelSubClamp.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_sub_clamp, Scalar::TileKernel_sub_clamp, false, 3>("sub_clamp");
} // namespace

TileKernelFamilyInfo tileKernelFamily_sub_clamp()
{
    return {"sub_clamp", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
