/*
 * Builds the table for the blend with one constant weight and returns it with its family name.
 */
#include "kernels/TileKernelIpol3K.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
// The 4 counts K, D, A and B.
constexpr auto members = makeTileKernelTable<TileKernel_ipol3_k, Scalar::TileKernel_ipol3_k, true, 4>("ipol3_k");
} // namespace

TileKernelFamilyInfo tileKernelFamily_ipol3_k()
{
    return {"ipol3_k", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
