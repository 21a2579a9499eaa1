/*
 * Builds the table for the blend whose weight plane is scaled by an opacity.
 */
#include "kernels/TileKernelIpol3Wk.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
// Five format parameters, K included, make 3^5 = 243 members.
constexpr auto members = makeTileKernelTable<TileKernel_ipol3_wk, Scalar::TileKernel_ipol3_wk, true, 5>("ipol3_wk");
} // namespace

TileKernelFamilyInfo tileKernelFamily_ipol3_wk()
{
    return {"ipol3_wk", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
