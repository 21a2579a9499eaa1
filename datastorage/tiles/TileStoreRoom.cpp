/*
 * Converts the block counts of the tile allocator and the slot count of the swap file into byte
 * figures, returned by value as snapshots that do not change afterwards.
 */
#include "datastorage/tiles/TileStoreRoom.h"

#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "platform/TempFolder.h"

namespace Vemar::DataStorage {

std::string SwapFileRoom::folder() const
{
    const std::size_t slash = path.rfind('/');
    // A slash at index 0 is itself the folder: "/swap" gives "/", while "/tmp/swap" gives "/tmp".
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}

TileMemoryRoom CurrentTileMemoryRoom()
{
    TileMemoryRoom room;
    room.blockBytes = uint64_t(TileDataBlock::BlockBytes);
    room.limitBytes = uint64_t(TileDataAllocator::blockLimit()) * room.blockBytes;
    room.startLimitBytes = uint64_t(TileDataAllocator::MaxBlockLimit) * room.blockBytes;
    room.bytes = uint64_t(TileDataAllocator::blockCount()) * room.blockBytes;
    return room;
}

SwapFileRoom CurrentSwapFileRoom()
{
    SwapFileRoom room;
    SwapFile* swap = SwapFile::instance();
    if (swap != nullptr && swap->isOpen()) {
        room.path = swap->path();
        room.bytes = uint64_t(swap->slotsInUse()) * uint64_t(SwapFile::SlotSize);
        // folder() works from room.path, so the path has to be set before this.
        room.memoryFileSystem = Platform::memoryFileSystemOf(room.folder());
    }
    return room;
}

} // namespace Vemar::DataStorage
