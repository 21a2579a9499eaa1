#include "tools/demo/image/TileRoom.h"

#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "tools/demo/image/DecodedPlanes.h"

#include <filesystem>
#include <system_error>

namespace Vemar::Demo {

namespace {

using DataStorage::SwapFile;
using DataStorage::TileDataAllocator;

constexpr uint64_t kMiB = uint64_t(1) << 20;
// Left free in the swap file's folder for everyone else.
constexpr uint64_t kReserve = 64 * kMiB;

std::string megabytes(uint64_t bytes)
{
    return std::to_string((bytes + kMiB / 2) / kMiB) + " MiB";
}

} // namespace

std::string PrepareSwapFile()
{
    return DataStorage::SwapFileInit() ? SwapFile::instance()->path() : std::string();
}

std::string TileRoomProblem(uint64_t bytes)
{
    const uint64_t block = DataStorage::TileDataBlock::BlockBytes;
    const uint64_t limit = uint64_t(TileDataAllocator::blockLimit()) * block;
    const uint64_t inMemory = uint64_t(TileDataAllocator::blockCount()) * block;
    // Each element size and each store may open a block of its own before it fills one.
    if (inMemory + bytes + 2 * block <= limit)
        return {};
    const std::string kept
        = std::string(kImageDoesNotFit) + ": the image store keeps " + megabytes(limit) + " of tiles in memory";
    SwapFile* swap = SwapFile::instance();
    if (swap == nullptr || !swap->isOpen())
        return kept + ", and no swap file could be made for the rest";
    // Every block in memory may yet go to the swap file (the first time a tile leaves, it is written
    // there), and the new tiles besides; a tile already written there keeps its place.
    const std::filesystem::path folder = std::filesystem::path(swap->path()).parent_path();
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    const uint64_t needed = inMemory + bytes + kReserve;
    if (!error && space.available >= needed)
        return {};
    return kept + "; the rest goes to its swap file in " + folder.string() + ", which may need " + megabytes(needed)
        + " more there, and the folder has "
        + (error ? "no room it can tell (" + error.message() + ")" : megabytes(space.available) + " free");
}

} // namespace Vemar::Demo
