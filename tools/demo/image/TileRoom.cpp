#include "tools/demo/image/TileRoom.h"

#include "tools/demo/image/DecoderMemory.h"

#include "datastorage/tiles/TileMemoryBudget.h"
#include "datastorage/tiles/TileStoreRoom.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace Vemar::Demo {

namespace {

using DataStorage::SwapFileRoom;
using DataStorage::TileMemoryRoom;

constexpr uint64_t kMiB = uint64_t(1) << 20;
// Left free in the swap file's folder for everyone else.
constexpr uint64_t kReserve = 64 * kMiB;

// Tiles of held bytes pass a store's memory of limit bytes: each element size and each store may
// open a block of its own before it fills one.
bool passesMemory(uint64_t held, uint64_t limit, const TileMemoryRoom& memory)
{
    return held + 2 * memory.blockBytes > limit;
}

// Empty when the swap file's folder has needed bytes free and kReserve besides; else why not, with
// what makes up the need. keptInMemory: the tiles the stores are yet to keep in memory, which a
// folder in memory leaves out of the group's room.
std::string folderProblem(const SwapFileRoom& swap, uint64_t needed, const std::string& parts, uint64_t keptInMemory)
{
    const std::string folder = swap.folder();
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    const std::optional<Platform::MemoryRoom> room
        = swap.memoryFileSystem.empty() ? std::nullopt : Platform::memoryRoom();
    const uint64_t usable = error ? 0 : SwapFolderRoom(space.available, swap.memoryFileSystem, room, keptInMemory);
    if (!error && usable >= needed + kReserve)
        return {};
    std::string text = "no room for the swap files in " + folder + ": " + MiB(needed + kReserve) + " needed (" + parts
        + MiB(kReserve) + " to spare), "
        + (error ? "the folder's room unknown (" + error.message() + ")" : MiB(space.available) + " free");
    if (!error && usable < space.available)
        text += ", but the folder is a memory file system (" + swap.memoryFileSystem + "), whose files count against "
            + room->boundBy + ", "
            + MiB(uint64_t(room->groupLimitBytes > 0 ? room->groupLimitBytes : std::max<int64_t>(0, room->bytes)))
            + ", which leaves them " + MiB(usable)
            + " beside the tiles kept in memory and " + MiB(uint64_t(DataStorage::kTileBudgetKeptBytes))
            + " kept for buffers";
    return text;
}

// What Tendril, which starts in the room the demo leaves (room), will keep of its tiles in memory.
uint64_t tendrilTileLimit(const TileMemoryRoom& memory, const std::optional<Platform::MemoryRoom>& room)
{
    const DataStorage::TileMemoryBudget budget
        = DataStorage::tileMemoryBudget(room, DataStorage::kFilterProcessTileShare);
    return std::min(memory.startLimitBytes, uint64_t(budget.blocks) * memory.blockBytes);
}

// The room Tendril will find once an image whose tiles take imageBytes is read: less the tiles the
// demo keeps in memory by then, and where the swap folder is a memory file system, less those its
// swap file takes too. So the count before the read is the one the demo makes after it.
std::optional<Platform::MemoryRoom> roomAfterTheRead(
    const TileMemoryRoom& memory, const SwapFileRoom& swap, uint64_t imageBytes)
{
    std::optional<Platform::MemoryRoom> room = Platform::memoryRoom();
    if (!room)
        return room;
    const uint64_t inMemory = passesMemory(memory.bytes + imageBytes, memory.limitBytes, memory)
        ? memory.limitBytes - std::min(memory.bytes, memory.limitBytes)
        : imageBytes;
    const uint64_t taken = swap.memoryFileSystem.empty() ? inMemory : imageBytes;
    room->bytes = std::max<int64_t>(0, room->bytes - int64_t(std::min<uint64_t>(taken, INT64_MAX)));
    return room;
}

// What a run over a document of document bytes may put in the swap files, of which the demo's may
// yet take demo bytes (what its store keeps in memory, or an image not yet read) once the store
// passes its memory; and what the stores are yet to keep in memory beside them.
struct RunSwap
{
    uint64_t tendril = 0;
    uint64_t demo = 0;
    uint64_t keptInMemory = 0;
};

RunSwap runSwap(const TileMemoryRoom& memory, uint64_t document, uint64_t demoBytes, uint64_t tendrilLimit)
{
    RunSwap swap;
    swap.tendril = passesMemory(2 * document, tendrilLimit, memory) ? 2 * document : 0;
    swap.demo = passesMemory(document, memory.limitBytes, memory) ? demoBytes : 0;
    swap.keptInMemory
        = memory.limitBytes - std::min(memory.bytes, memory.limitBytes) + std::min(2 * document, tendrilLimit);
    return swap;
}

// The folder's room for a run over a document of document bytes, of which the demo's swap file may
// yet take demo bytes, with Tendril starting in tendrilsRoom.
std::string runRoomProblem(
    uint64_t document, uint64_t demoBytes, const std::optional<Platform::MemoryRoom>& tendrilsRoom)
{
    const TileMemoryRoom memory = DataStorage::CurrentTileMemoryRoom();
    const SwapFileRoom swap = DataStorage::CurrentSwapFileRoom();
    // Without a swap file here there is none in Tendril either (the same folder): tiles stay in
    // memory, which the readers have already judged.
    if (swap.path.empty())
        return {};
    const RunSwap need = runSwap(memory, document, demoBytes, tendrilTileLimit(memory, tendrilsRoom));
    if (need.tendril + need.demo == 0)
        return {};
    // A share of nothing is said as the memory that keeps those tiles, not as "0 MiB".
    const std::string parts = need.tendril == 0
        ? "the demo's " + MiB(need.demo) + " (Tendril keeps its tiles in memory), "
        : need.demo == 0 ? "Tendril's " + MiB(need.tendril) + " (the demo keeps its tiles in memory), "
                         : "Tendril's " + MiB(need.tendril) + ", the demo's " + MiB(need.demo) + ", ";
    return folderProblem(swap, need.tendril + need.demo, parts, need.keptInMemory);
}

} // namespace

uint64_t SwapFolderRoom(uint64_t freeBytes, const std::string& memoryFileSystem,
    const std::optional<Platform::MemoryRoom>& room, uint64_t keptInMemory)
{
    // Files in memory take the room the budget took its share of, whether a group's limit bounds it
    // or the system's free memory does (a desktop's tmpfs /tmp).
    if (memoryFileSystem.empty() || !room)
        return freeBytes;
    const int64_t left
        = room->bytes - DataStorage::kTileBudgetKeptBytes - int64_t(std::min<uint64_t>(keptInMemory, INT64_MAX));
    return std::min(freeBytes, uint64_t(std::max<int64_t>(0, left)));
}

uint64_t ImageSwapInMemory(uint64_t imageBytes)
{
    const SwapFileRoom swap = DataStorage::CurrentSwapFileRoom();
    if (imageBytes == 0 || swap.path.empty() || swap.memoryFileSystem.empty())
        return 0;
    if (!Platform::memoryRoom())
        return 0;
    const TileMemoryRoom memory = DataStorage::CurrentTileMemoryRoom();
    const RunSwap need = runSwap(memory, imageBytes, memory.bytes + imageBytes,
        tendrilTileLimit(memory, roomAfterTheRead(memory, swap, imageBytes)));
    return need.tendril + need.demo == 0 ? 0 : need.tendril + need.demo + kReserve;
}

std::string PrepareSwapFile()
{
    return DataStorage::CurrentSwapFileRoom().path;
}

std::string TileRoomProblem(uint64_t bytes)
{
    const TileMemoryRoom memory = DataStorage::CurrentTileMemoryRoom();
    if (!passesMemory(memory.bytes + bytes, memory.limitBytes, memory))
        return {};
    const SwapFileRoom swap = DataStorage::CurrentSwapFileRoom();
    if (swap.path.empty())
        return std::string(kImageDoesNotFit) + ": the image store keeps " + MiB(memory.limitBytes)
            + " of tiles in memory, and no swap file could be made for the rest";
    // Every block in memory may yet go to the swap file (the first time a tile leaves, it is written
    // there), and the new tiles besides; a tile already written there keeps its place.
    return folderProblem(swap, memory.bytes + bytes,
        "the image store keeps " + MiB(memory.limitBytes) + " of tiles in memory, the rest there; ",
        memory.limitBytes - std::min(memory.bytes, memory.limitBytes));
}

std::string RunRoomProblem()
{
    const TileMemoryRoom memory = DataStorage::CurrentTileMemoryRoom();
    return RunRoomProblem(memory.bytes + DataStorage::CurrentSwapFileRoom().bytes);
}

std::string RunRoomProblem(uint64_t document)
{
    return runRoomProblem(document, DataStorage::CurrentTileMemoryRoom().bytes, Platform::memoryRoom());
}

std::string ImageRoomProblem(uint64_t imageBytes)
{
    if (imageBytes == 0)
        return {};
    const TileMemoryRoom memory = DataStorage::CurrentTileMemoryRoom();
    return runRoomProblem(imageBytes, memory.bytes + imageBytes,
        roomAfterTheRead(memory, DataStorage::CurrentSwapFileRoom(), imageBytes));
}

} // namespace Vemar::Demo
