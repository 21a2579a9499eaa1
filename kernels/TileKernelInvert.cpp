/*
 * Pairs the SSE2 and scalar invert templates in one compile-time table and hands it out by name,
 * pointer and count.
 */
#include "kernels/TileKernelInvert.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_invert, Scalar::TileKernel_invert, false, 2>("invert");
} // namespace

TileKernelFamilyInfo tileKernelFamily_invert()
{
    return {"invert", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
