/*
 * Builds the 27 records of the add family at compile time and hands them out as pointer and count.
 */
#include "kernels/TileKernelAdd.h"

#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

namespace {
constexpr auto members = makeTileKernelTable<TileKernel_add, Scalar::TileKernel_add, false, 3>("add");
} // namespace

TileKernelFamilyInfo tileKernelFamily_add()
{
    return {"add", members.data(), static_cast<int32_t>(members.size())};
}

} // namespace Vemar::DataStorage
