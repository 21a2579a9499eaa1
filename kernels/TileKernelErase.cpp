/*
 * Instantiates the erase family for all 27 format triples and exposes the table to the index.
 */
#include "kernels/TileKernelErase.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
// Member 9 is <u16,u8,u8>.
constexpr auto members = makeTileKernelTable<TileKernel_erase, Scalar::TileKernel_erase, false, 3>("erase");
} // namespace

TileKernelFamilyInfo tileKernelFamily_erase()
{
    return {"erase", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
