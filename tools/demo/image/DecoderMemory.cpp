#include "tools/demo/image/DecoderMemory.h"

#include "tools/demo/image/DecodedPlanes.h"

#include "datastorage/tiles/TileBlockMemory.h"
#include "datastorage/tiles/TileStoreRoom.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace Vemar::Demo {

namespace {

std::atomic<uint64_t> granted{0};

// What a read holds beside its decoder and its tiles: its bands, the libraries' buffers, the swap
// file's pages on their way to the disk.
constexpr int64_t kBesideTheDecoder = int64_t(64) << 20;

} // namespace

std::string MiB(uint64_t bytes)
{
    return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
}

uint64_t DecoderBytesGranted()
{
    return granted.load();
}

std::string DecoderMemoryProblem(uint64_t bytes, const std::string& what)
{
    std::optional<Platform::MemoryRoom> room = Platform::memoryRoom();
    // The image's tiles fill the image store's memory while the decoder holds its own: what the
    // store may still take is not the decoder's.
    const DataStorage::TileMemoryRoom tiles = DataStorage::CurrentTileMemoryRoom();
    if (room)
        room->bytes = std::max<int64_t>(
            0, room->bytes - int64_t(tiles.limitBytes - std::min(tiles.bytes, tiles.limitBytes)) - kBesideTheDecoder);
    const bool roomIsLess = room && uint64_t(room->bytes) < kDecoderMemoryCeiling;
    uint64_t bound = roomIsLess ? uint64_t(room->bytes) : kDecoderMemoryCeiling;
    // Past an address-space limit a decoder's mapping fails however much memory is free. The image
    // store finds that out for itself (its tiles go to the swap file), so only the rest of the read
    // is set beside the decoder there.
    const std::optional<Platform::AddressSpaceRoom> space = Platform::addressSpaceRoom();
    const uint64_t mappable = space
        ? uint64_t(std::max<int64_t>(0, space->limitBytes - space->mappedBytes - kBesideTheDecoder))
        : UINT64_MAX;
    const bool spaceIsLess = mappable < bound;
    bound = std::min(bound, mappable);
    if (bytes <= bound) {
        granted.fetch_add(bytes);
        return {};
    }
    const std::string more = spaceIsLess ? ", more than the " + MiB(bound) + " this process may still map beside "
            + MiB(uint64_t(kBesideTheDecoder)) + " for the rest of the read (its " + AddressSpaceText(*space) + ")"
        : roomIsLess
        ? ", more than the " + MiB(bound) + " this process may still take beside its image store's tiles and "
            + MiB(uint64_t(kBesideTheDecoder)) + " for the rest of the read (" + room->boundBy
            + (room->groupLimitBytes > 0 ? ", " + MiB(uint64_t(room->groupLimitBytes)) : "") + ")"
        : ", more than the " + MiB(bound) + " the demo lets a decoder take";
    return std::string(kImageDoesNotFit) + ": " + what + ": " + MiB(bytes) + more;
}

std::string AddressSpaceText(const Platform::AddressSpaceRoom& space)
{
    return "address-space limit (RLIMIT_AS), " + MiB(uint64_t(space.limitBytes)) + ", of which "
        + MiB(uint64_t(space.mappedBytes)) + " is mapped";
}

std::string OutOfMemory(uint64_t needed)
{
    std::string text = kImageDoesNotFit;
    if (needed > 0)
        text += ": " + MiB(needed) + " more could not be had";
    if (const std::optional<Platform::AddressSpaceRoom> space = Platform::addressSpaceRoom()) {
        text += std::string(needed > 0 ? ", " : ": ") + "past this process's " + AddressSpaceText(*space);
        // What failed is not known here; the largest mapping a run makes is the store's.
        if (needed == 0)
            text += " (the image store maps memory for its tiles "
                + MiB(uint64_t(DataStorage::TileBlockMemory::RegionBytes)) + " at a time)";
    }
    return text;
}

} // namespace Vemar::Demo
