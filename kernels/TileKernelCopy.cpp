/*
 * Supplies the nine format conversions of the copy family to the index.
 */
#include "kernels/TileKernelCopy.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
// Destination digit first: member 5 (digits 1, 2) is <u16,f32>.
constexpr auto members = makeTileKernelTable<TileKernel_copy, Scalar::TileKernel_copy, false, 2>("copy");
} // namespace

TileKernelFamilyInfo tileKernelFamily_copy()
{
    return {"copy", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
