/*
 * Builds the ipol3 member table at compile time and reports its name, address and length.
 */
#include "kernels/TileKernelIpol3.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
// Four format parameters with three formats each give 81 members.
constexpr auto members = makeTileKernelTable<TileKernel_ipol3, Scalar::TileKernel_ipol3, false, 4>("ipol3");
} // namespace

TileKernelFamilyInfo tileKernelFamily_ipol3()
{
    return {"ipol3", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
