#pragma once

#include <cstdint>
#include <string>

// Room for the demo's images in its image store. Up to the store's block limit tiles stay in
// memory; past it the least used go to the swap file, and a swap file whose folder is full ends the
// process at the write that fails. So before it stores tiles the demo asks here whether there is
// room, and when there is none it refuses the image with a message that says why. Any thread.

namespace Vemar::Demo {

// Makes the process's swap file now, as Tendril does at start-up (removing those that killed
// processes left), so that an interruption knows what to remove; its path, empty when none could be
// made (tiles past the block limit then stay in memory).
std::string PrepareSwapFile();

// Empty when bytes more of tile data can be stored: within the store's memory, or past it when the
// swap file's folder can take every tile in memory and the new ones besides; else why not, starting
// with the words a reader uses when memory runs out (kImageDoesNotFit).
std::string TileRoomProblem(uint64_t bytes);

} // namespace Vemar::Demo
