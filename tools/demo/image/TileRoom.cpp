#include "tools/demo/image/TileRoom.h"

#include "tools/demo/image/DecoderMemory.h"

#include "datastorage/tiles/TileMemoryBudget.h"
#include "datastorage/tiles/TileStoreRoom.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <filesystem>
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
// what makes up the need.
std::string folderProblem(const SwapFileRoom& swap, uint64_t needed, const std::string& parts)
{
    const std::string folder = swap.folder();
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (!error && space.available >= needed + kReserve)
        return {};
    return "no room for the swap files in " + folder + ": " + MiB(needed + kReserve) + " needed (" + parts
        + MiB(kReserve) + " to spare), "
        + (error ? "the folder's room unknown (" + error.message() + ")" : MiB(space.available) + " free");
}

// What Tendril, which starts in the room the demo leaves, will keep of its tiles in memory.
uint64_t tendrilTileLimit(const TileMemoryRoom& memory)
{
    const DataStorage::TileMemoryBudget budget
        = DataStorage::tileMemoryBudget(Platform::memoryRoom(), DataStorage::kFilterProcessTileShare);
    return std::min(memory.startLimitBytes, uint64_t(budget.blocks) * memory.blockBytes);
}

// The folder's room for a run over a document of document bytes, of which the demo's swap file may
// yet take demo bytes (what its store keeps in memory, or an image not yet read) once the store
// passes its memory.
std::string runRoomProblem(uint64_t document, uint64_t demoBytes)
{
    const TileMemoryRoom memory = DataStorage::CurrentTileMemoryRoom();
    const SwapFileRoom swap = DataStorage::CurrentSwapFileRoom();
    // Without a swap file here there is none in Tendril either (the same folder): tiles stay in
    // memory, which the readers have already judged.
    if (swap.path.empty())
        return {};
    const uint64_t tendril = passesMemory(2 * document, tendrilTileLimit(memory), memory) ? 2 * document : 0;
    const uint64_t demo = passesMemory(document, memory.limitBytes, memory) ? demoBytes : 0;
    if (tendril + demo == 0)
        return {};
    // A share of nothing is said as the memory that keeps those tiles, not as "0 MiB".
    const std::string parts = tendril == 0 ? "the demo's " + MiB(demo) + " (Tendril keeps its tiles in memory), "
        : demo == 0                        ? "Tendril's " + MiB(tendril) + " (the demo keeps its tiles in memory), "
                                           : "Tendril's " + MiB(tendril) + ", the demo's " + MiB(demo) + ", ";
    return folderProblem(swap, tendril + demo, parts);
}

} // namespace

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
        "the image store keeps " + MiB(memory.limitBytes) + " of tiles in memory, the rest there; ");
}

std::string RunRoomProblem()
{
    const TileMemoryRoom memory = DataStorage::CurrentTileMemoryRoom();
    return RunRoomProblem(memory.bytes + DataStorage::CurrentSwapFileRoom().bytes);
}

std::string RunRoomProblem(uint64_t document)
{
    return runRoomProblem(document, DataStorage::CurrentTileMemoryRoom().bytes);
}

std::string ImageRoomProblem(uint64_t imageBytes)
{
    if (imageBytes == 0)
        return {};
    const TileMemoryRoom memory = DataStorage::CurrentTileMemoryRoom();
    return runRoomProblem(imageBytes, memory.bytes + imageBytes);
}

} // namespace Vemar::Demo
