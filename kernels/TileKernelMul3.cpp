/*
 * Builds the table of three-factor product members and returns it by name, pointer and count.
 */
#include "kernels/TileKernelMul3.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
// D, A, B and C make 3^4 entries.
constexpr auto members = makeTileKernelTable<TileKernel_mul3, Scalar::TileKernel_mul3, false, 4>("mul3");
} // namespace

TileKernelFamilyInfo tileKernelFamily_mul3()
{
    return {"mul3", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
