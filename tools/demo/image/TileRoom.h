#pragma once

#include "platform/SystemMemory.h"

#include <cstdint>
#include <optional>
#include <string>

// Room for the demo's images in its image store, and for the run's swap files. Up to the store's
// block limit tiles stay in memory; past it the least used go to the swap file, and a swap file
// whose folder is full ends the work at the write that fails. A folder in a memory file system
// (a container's or a desktop's tmpfs /tmp) keeps the swap files in memory, the memory the tile
// budget took its share of (a memory group's limit, or the system's free memory without one): so
// their room is also what that memory leaves beside the tiles in memory, for there a tile that goes
// to the swap file frees no memory. So before it stores tiles the demo asks here whether there is
// room, and before it starts Tendril whether the folder can take both processes' swap files; when
// there is none it refuses the image with a message that says why. Any thread.

namespace Vemar::Demo {

// What a reader says when the machine's memory runs out before the image is whole.
constexpr const char* kImageDoesNotFit = "the image does not fit in this machine's memory";

// Makes the process's swap file now, as Tendril does at start-up (removing those that killed
// processes left), so that an interruption knows what to remove; its path, empty when none could be
// made (tiles past the block limit then stay in memory).
std::string PrepareSwapFile();

// Empty when bytes more of tile data can be stored: within the store's memory, or past it when the
// swap file's folder can take every tile in memory and the new ones besides; else why not: memory
// that ran out starts with kImageDoesNotFit, a folder without room with "no room for the swap files
// in".
std::string TileRoomProblem(uint64_t bytes);

// Empty when the swap files' folder can take what a run over a document of documentBytes of tile
// data may put in both swap files: Tendril holds the document twice (its input and the filter's
// output) in a store of its own, whose tiles may all go to its swap file once they pass its memory;
// the demo's may take every tile it holds in memory, the result's coming back in the document's
// place. Else why not: "no room for the swap files in FOLDER: N MiB needed (...), M MiB free", the
// shares of Tendril and of the demo in the brackets (one that is nothing is said as tiles kept in
// memory).
std::string RunRoomProblem(uint64_t documentBytes);
// The same for the tiles the demo's store holds now, the document's.
std::string RunRoomProblem();
// The same before an image is read, for one whose header claims imageBytes of tile data: the
// demo's swap file may yet take all of it, and Tendril's memory is reckoned from the room the
// demo's tiles will leave it once they are read (and, in a swap folder in memory, the demo's swap
// file), as the count after the read finds it. Empty for 0 (no claim).
std::string ImageRoomProblem(uint64_t imageBytes);

// What of a swap folder's free bytes the swap files may take: all of them, unless the folder is a
// memory file system (memoryFileSystem not empty) and room is known; then no more than that room
// less the part kept for buffers (kTileBudgetKeptBytes) and keptInMemory, the tiles the stores are
// yet to keep in memory. The problems above say it when this is short.
uint64_t SwapFolderRoom(uint64_t freeBytes, const std::string& memoryFileSystem,
    const std::optional<Platform::MemoryRoom>& room, uint64_t keptInMemory);

// What a run over an image whose header claims imageBytes may put in swap files that take the
// memory its tiles take (what ImageRoomProblem counts, 64 MiB to spare among it), where the swap
// folder is a memory file system and the process's room is known; else 0.
uint64_t ImageSwapInMemory(uint64_t imageBytes);

} // namespace Vemar::Demo
