#include "tools/demo/image/DecoderMemory.h"

#include "tools/demo/image/DecodedPlanes.h"

#include "datastorage/tiles/TileStoreRoom.h"
#include "platform/SystemMemory.h"

#include <algorithm>

#include <optional>

namespace Vemar::Demo {

std::string MiB(uint64_t bytes)
{
    return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
}

std::string DecoderMemoryProblem(uint64_t bytes, const std::string& what)
{
    std::optional<Platform::MemoryRoom> room = Platform::memoryRoom();
    // The image's tiles fill the image store's memory while the decoder holds its own: what the
    // store may still take is not the decoder's.
    const DataStorage::TileMemoryRoom tiles = DataStorage::CurrentTileMemoryRoom();
    if (room)
        room->bytes
            = std::max<int64_t>(0, room->bytes - int64_t(tiles.limitBytes - std::min(tiles.bytes, tiles.limitBytes)));
    const bool roomIsLess = room && uint64_t(room->bytes) < kDecoderMemoryCeiling;
    const uint64_t bound = roomIsLess ? uint64_t(room->bytes) : kDecoderMemoryCeiling;
    if (bytes <= bound)
        return {};
    const std::string more = roomIsLess
        ? ", more than the " + MiB(bound) + " this process may still take beside its image store's tiles ("
            + room->boundBy + (room->groupLimitBytes > 0 ? ", " + MiB(uint64_t(room->groupLimitBytes)) : "") + ")"
        : ", more than the " + MiB(bound) + " the demo lets a decoder take";
    return std::string(kImageDoesNotFit) + ": " + what + ": " + MiB(bytes) + more;
}

} // namespace Vemar::Demo
