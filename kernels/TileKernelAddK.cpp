/*
 * Tabulates the 81 add_k members at compile time for the kernel index.
 */
#include "kernels/TileKernelAddK.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
// True makes the first digit k's format: member 27 is <u16,u8,u8,u8>.
constexpr auto members = makeTileKernelTable<TileKernel_add_k, Scalar::TileKernel_add_k, true, 4>("add_k");
} // namespace

TileKernelFamilyInfo tileKernelFamily_add_k()
{
    return {"add_k", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
