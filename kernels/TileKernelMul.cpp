/*
 * Builds the table of two-factor product members and returns it.
 */
#include "kernels/TileKernelMul.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_mul, Scalar::TileKernel_mul, false, 3>("mul");
} // namespace

// The returned pointer stays valid because the table has static storage.
TileKernelFamilyInfo tileKernelFamily_mul()
{
    return {"mul", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
