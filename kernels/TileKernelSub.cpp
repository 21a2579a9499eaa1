/*
 * Exposes the wrapping difference's 27 records; the table has static storage, so the returned
 * pointer never dangles.
 */
#include "kernels/TileKernelSub.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_sub, Scalar::TileKernel_sub, false, 3>("sub");
} // namespace

TileKernelFamilyInfo tileKernelFamily_sub()
{
    return {"sub", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
