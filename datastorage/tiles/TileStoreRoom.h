#pragma once

#include <cstdint>
#include <string>

// How much tile data the image store keeps in memory, how much it may keep there, and where the
// rest goes: for a program that finds room for its tiles before it stores them, rather than meeting
// a full swap folder at a write. Any thread; each figure is read under its own lock, so together
// they are one moment's view only while no other thread stores tiles.

namespace Vemar::DataStorage {

struct TileMemoryRoom
{
    // The limit of the tile memory, and the limit a process starts with (another process's store,
    // such as Tendril's).
    uint64_t limitBytes = 0;
    uint64_t startLimitBytes = 0;
    // What its blocks take now.
    uint64_t bytes = 0;
    // One block, which each element size may open before it fills one.
    uint64_t blockBytes = 0;
};

struct SwapFileRoom
{
    // The process's swap file, empty when none could be made (tiles past the limit then stay in
    // memory), and the bytes its slots in use hold.
    std::string path;
    uint64_t bytes = 0;
    // The memory file system its folder lies in ("tmpfs"), whose files take memory as the
    // process's own does; empty on a disk.
    std::string memoryFileSystem;

    // The file's folder; empty without a file.
    std::string folder() const;
};

TileMemoryRoom CurrentTileMemoryRoom();
// Makes the swap file (SwapFileInit) when it was not made yet.
SwapFileRoom CurrentSwapFileRoom();

} // namespace Vemar::DataStorage
