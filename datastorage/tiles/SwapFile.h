#pragma once

#include "platform/LockedFile.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The file that holds evicted tiles: 4096-byte slots, slot s at byte s * 4096, no header. A tile
// occupies a chain of slots whose links live only in memory (the slot table), so nobody but this
// process can read the file back. Slot 0 is never used: a swap handle of 0 means "no copy".
//
// One process-wide instance, created on first use (or by SwapFileInit at start-up): it deletes
// the swap files that crashed processes left behind, then creates this process's own file
// exclusively and keeps it locked until exit, when it is removed. When its name is taken by a file
// the purge may not delete (another user's, a link, one that a process keeps locked), the process
// takes a unique variant of the name that the purge still matches, rather than swap nothing.

namespace Vemar::DataStorage {

class SwapFile
{
public:
    static constexpr int32_t SlotSize = 4096;
    static constexpr int32_t GrowStep = 16;

    // Creates the file at path exclusively (no link followed, mode 0600, not inherited) and locks
    // it. A failure is logged as a critical message; the object then reports !isOpen() and the
    // tile memory keeps every tile resident instead. Nothing else may use the object meanwhile.
    explicit SwapFile(const std::string& path);
    // What to do when something already stands at the path: fail as above, or create the file
    // under a unique variant of the name (a suffix before the extension), which path() then gives.
    enum class WhenNameTaken
    {
        Fail,
        TakeVariant,
    };
    SwapFile(const std::string& path, WhenNameTaken whenTaken);
    // Removes the file (still locked, so no purge can take a new one of that name) and closes it.
    ~SwapFile();
    SwapFile(const SwapFile&) = delete;
    SwapFile& operator=(const SwapFile&) = delete;

    // The process-wide file, created on first use after the stale-file purge (thread-safe); null
    // once it has been torn down at exit.
    static SwapFile* instance();

    bool isOpen() const { return file_.isOpen(); }
    const std::string& path() const { return file_.path(); }

    // Whole-chain transfers of count bytes, 4096 per slot. Every call below holds the swap mutex,
    // the innermost lock of the tile layer, for its whole duration. A failed or short slot
    // transfer is fatal, but for a write that finds no room (a full folder or quota, a file-size
    // limit): that one returns false, and roomProblem() says why.
    bool loadItem(int32_t firstSlot, void* buffer, int64_t count);
    bool saveItem(int32_t firstSlot, const void* buffer, int64_t count);
    // Takes a new chain of ceil(count / 4096) slots and writes the buffer into it; returns its
    // first slot, or 0 for a count of 0.
    int32_t saveNewItem(const void* buffer, int64_t count);
    // Gives the chain's slots back, lowest first, ahead of the rest of the free list.
    void releaseChain(int32_t firstSlot, int64_t count);

    // One slot's transfer of min(count, 4096) bytes.
    bool loadBlock(int32_t slot, void* buffer, int64_t count);
    bool saveBlock(int32_t slot, const void* buffer, int64_t count);
    // Why the last write found no room, naming the folder, the system's reason and what the file
    // and the folder hold; empty when no write has failed so, or one has succeeded since.
    std::string roomProblem();
    // Writes that found no room since construction.
    int64_t roomFailures();

    // Slot-table operations, under the swap mutex; they touch no file.
    // Makes room in the slot table for count more slots than it holds, so that taking them takes
    // no memory. Throws std::bad_alloc, the table as it was.
    void reserveSlots(int64_t count);
    int32_t allocateSlot(int32_t previousSlot);
    int32_t allocateChain(int64_t count);
    void grow(int32_t count);
    int32_t popFreeSlot();
    int32_t nextSlot(int32_t slot);
    int32_t chainLength(int32_t firstSlot);
    int32_t freeListHead();
    int32_t slotTableSize();
    // Waits until no other thread is inside the swap file.
    void barrier();

    // Slots written since construction; lets tests see whether an eviction wrote anything.
    int64_t slotsWritten();
    // Slots that hold tiles (taken and not given back).
    int64_t slotsInUse();

private:
    static int32_t slotsFor(int64_t count) { return int32_t((count + SlotSize - 1) / SlotSize); }
    bool transferChain(int32_t firstSlot, void* loadBuffer, const void* saveBuffer, int64_t count);
    // Keeps why a write found no room. Swap mutex held.
    void noteNoRoom();

    Platform::LockedFile file_;
    // Entry s links slot s to the next slot of its chain or of the free list; -1 ends either.
    std::vector<int32_t> links_;
    int32_t freeHead_ = -1;
    int64_t slotsWritten_ = 0;
    // Set by a write that found no room, cleared by one that succeeds.
    std::string roomProblem_;
    int64_t roomFailures_ = 0;
    // Recursive because the chain operations run the single-slot ones, which lock on their own.
    std::recursive_mutex mutex_;
};

// This process's swap file: the temporary folder, '/', and "Vemar-%1.swap" with %1 the calling
// thread's kernel id in lower-case hexadecimal.
std::string SwapFileName();
// The attempt-th variant of a swap file's name: "-", random hexadecimal digits and the attempt
// number inserted before the extension, so that "Vemar-*.swap" still matches it.
std::string SwapFileVariant(const std::string& path, int attempt);
// Deletes the "Vemar-*.swap" files of the temporary folder whose owners are gone; how many.
int RemoveStaleSwapFiles();
// The paths of those that the process-wide file's creation deleted first (the file is created now
// when it does not exist yet), for a program that says what it cleaned up.
std::vector<std::string> SwapFilesRemovedAtStart();
// Creates the process-wide swap file now (start-up); true when it is open.
bool SwapFileInit();

} // namespace Vemar::DataStorage
