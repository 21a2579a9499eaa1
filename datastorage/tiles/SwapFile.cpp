/*
 * Keeps blocks of memory in a temporary file cut into slots of equal size. A table of links says
 * which slot follows which, and the same table threads both the chains of stored items and the
 * list of free slots; a handle is the number of a chain's first slot, with 0 for none. Saving
 * takes slots from the free list and writes along the chain, loading walks the same chain, and
 * releasing puts the slots back. The process-wide file is made on first use. The mutex is
 * recursive because the locked methods call one another.
 */
#include "datastorage/tiles/SwapFile.h"

#include "platform/TempFolder.h"
#include "platform/ThreadId.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

namespace Vemar::DataStorage {

namespace {

const char* const SwapPrefix = "Vemar-";
const char* const SwapSuffix = ".swap";
// Each attempt draws new random digits; a name taken this many times in a row is not bad luck.
constexpr int VariantAttempts = 16;
constexpr int64_t MiB = int64_t(1) << 20;

// A write that failed for want of room rather than for a fault of the file.
bool isRoomError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

std::string mebibytes(int64_t bytes)
{
    return std::to_string((bytes + MiB / 2) / MiB) + " MiB";
}

std::atomic<SwapFile*> g_swapFile{nullptr};

// Owns the process-wide file. Created on first use, so the start-up code and tests decide when
// (and in which temporary folder) it appears; its destructor removes the file at exit.
struct SwapFileOwner
{
    SwapFileOwner()
    {
        // A file-size limit then reaches the writes as the room problem it is.
        Platform::reportFileSizeLimitAsError();
        // Leftovers go first, before a file of this run exists under the same prefix and suffix.
        removed = Platform::removeUnlockedFiles(Platform::tempFolder(), SwapPrefix, SwapSuffix);
        file = std::make_unique<SwapFile>(SwapFileName(), SwapFile::WhenNameTaken::TakeVariant);
        g_swapFile.store(file.get());
    }
    // Runs before the members are destroyed, so the pointer is null by the time the file goes.
    ~SwapFileOwner() { g_swapFile.store(nullptr); }
    std::unique_ptr<SwapFile> file;
    std::vector<std::string> removed; // before the file was made; never changed after
};

SwapFileOwner& swapFileOwner()
{
    static SwapFileOwner owner;
    return owner;
}

} // namespace

std::string SwapFileName()
{
    char id[32];
    std::snprintf(id, sizeof id, "%" PRIx64, static_cast<uint64_t>(Platform::currentKernelThreadId()));
    return Platform::tempFolder() + '/' + SwapPrefix + id + SwapSuffix;
}

// The digits go in front of the extension, so a variant keeps the prefix and suffix that the
// removal of old files looks for: Vemar-1234.swap at attempt 1 becomes Vemar-1234-, eight random
// hex digits, 1 and .swap.
std::string SwapFileVariant(const std::string& path, int attempt)
{
    const std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot in a folder's name is no extension; the digits then go at the end of the path.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = path.size();
    std::random_device device;
    char insert[40];
    std::snprintf(insert, sizeof insert, "-%08x%x", unsigned(device()), unsigned(attempt));
    return path.substr(0, dot) + insert + path.substr(dot);
}

int RemoveStaleSwapFiles()
{
    return int(Platform::removeUnlockedFiles(Platform::tempFolder(), SwapPrefix, SwapSuffix).size());
}

std::vector<std::string> SwapFilesRemovedAtStart()
{
    return swapFileOwner().removed;
}

bool SwapFileInit()
{
    SwapFile* file = SwapFile::instance();
    return file != nullptr && file->isOpen();
}

SwapFile* SwapFile::instance()
{
    swapFileOwner();
    return g_swapFile.load();
}

SwapFile::SwapFile(const std::string& path)
    : SwapFile(path, WhenNameTaken::Fail)
{ }

// Slot 0 is in the table from the start and never enters the free list, which leaves 0 free to
// mean no chain. When no name can be had the object lives on with a closed file; saveNewItem()
// then returns 0, while loading or saving a block ends the process.
SwapFile::SwapFile(const std::string& path, WhenNameTaken whenTaken)
    : links_(1, 0)
{
    bool created = file_.createExclusive(path);
    for (int attempt = 1;
         !created && whenTaken == WhenNameTaken::TakeVariant && file_.nameTaken() && attempt <= VariantAttempts;
         ++attempt)
        created = file_.createExclusive(SwapFileVariant(path, attempt));
    if (!created)
        qCritical("SwapFile: cannot create %s: %s; tiles stay in memory\n", path.c_str(), file_.errorString().c_str());
}

SwapFile::~SwapFile()
{
    file_.closeAndRemove();
}

// Adds count slots to the table without touching the file. With a table of 1 entry, 4 new slots
// are linked 1, 2, 3, 4, the last one points to the old head, and 1 becomes the new head.
void SwapFile::grow(int32_t count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (count <= 0)
        return;
    const int32_t first = int32_t(links_.size());
    for (int32_t i = 0; i < count - 1; ++i)
        links_.push_back(first + i + 1);
    links_.push_back(freeHead_);
    freeHead_ = first;
}

void SwapFile::reserveSlots(int64_t count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (count <= 0)
        return;
    // The table grows GrowStep slots at a time.
    links_.reserve(links_.size() + std::size_t(count) + GrowStep);
}

// A previousSlot of 0 starts a new chain; otherwise the new slot is hung behind it. Its link must
// be read before -1 overwrites it, as it names the next free slot.
int32_t SwapFile::allocateSlot(int32_t previousSlot)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (freeHead_ < 1)
        grow(GrowStep);
    const int32_t slot = freeHead_;
    freeHead_ = links_[size_t(slot)];
    if (previousSlot != 0)
        links_[size_t(previousSlot)] = slot;
    links_[size_t(slot)] = -1;
    return slot;
}

// Leaves the slot's link as it was, still naming the next free slot, so the result is not the end
// of a chain as one from allocateSlot() is.
int32_t SwapFile::popFreeSlot()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (freeHead_ < 1)
        grow(GrowStep);
    const int32_t slot = freeHead_;
    freeHead_ = links_[size_t(slot)];
    return slot;
}

int32_t SwapFile::allocateChain(int64_t count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (count <= 0)
        return 0;
    const int32_t first = allocateSlot(0);
    int32_t previous = first;
    for (int32_t i = 1; i < slotsFor(count); ++i)
        previous = allocateSlot(previous);
    return first;
}

// Puts the slots back in ascending order, so later chains tend to run forward through the file: a
// chain 9, 4, 7 released before a free head of 12 becomes 4, 7, 9, 12. The count must be the one
// the chain was made with, since slots beyond it are not returned.
void SwapFile::releaseChain(int32_t firstSlot, int64_t count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Handle 0 is "no chain"; following slot 0 would hand out a slot that was never taken.
    if (firstSlot < 1 || count <= 0)
        return;
    std::vector<int32_t> slots;
    int32_t slot = firstSlot;
    for (int32_t i = 0; i < slotsFor(count) && slot >= 1; ++i) {
        slots.push_back(slot);
        slot = links_[size_t(slot)];
    }
    std::sort(slots.begin(), slots.end());
    for (size_t i = 0; i + 1 < slots.size(); ++i)
        links_[size_t(slots[i])] = slots[i + 1];
    links_[size_t(slots.back())] = freeHead_;
    freeHead_ = slots.front();
}

int32_t SwapFile::nextSlot(int32_t slot)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return links_[size_t(slot)];
}

int32_t SwapFile::chainLength(int32_t firstSlot)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    int32_t length = 0;
    for (int32_t slot = firstSlot; slot >= 1; slot = links_[size_t(slot)])
        ++length;
    return length;
}

int32_t SwapFile::freeListHead()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return freeHead_;
}

int32_t SwapFile::slotTableSize()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return int32_t(links_.size());
}

// Taking and leaving the lock waits for the method another thread is in at that moment.
void SwapFile::barrier()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
}

int64_t SwapFile::slotsWritten()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return slotsWritten_;
}

// Walks the whole free list, so the cost grows with it: 9 entries with 5 free give 9 - 1 - 5 = 3.
int64_t SwapFile::slotsInUse()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Slot 0 is never taken; the free list ends in -1.
    return int64_t(links_.size()) - 1 - chainLength(freeHead_);
}

std::string SwapFile::roomProblem()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return roomProblem_;
}

int64_t SwapFile::roomFailures()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return roomFailures_;
}

bool SwapFile::loadBlock(int32_t slot, void* buffer, int64_t count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const size_t bytes = size_t(std::min<int64_t>(count, SlotSize));
    // Widened before the multiplication, since a file offset can pass the range of 32 bits.
    const int64_t offset = int64_t(slot) * SlotSize;
    if (!file_.isOpen() || file_.readAt(buffer, bytes, offset) != bytes) {
        const QString message = QStringLiteral("SwapFile::loadBlock, error loading %1 bytes at offset %2: error = %3\n")
                                    .arg(qulonglong(bytes))
                                    .arg(offset)
                                    .arg(QString::fromStdString(file_.isOpen() ? file_.errorString() : "not open"));
        qFatal("%s", message.toLocal8Bit().constData());
    }
    return true;
}

bool SwapFile::saveBlock(int32_t slot, const void* buffer, int64_t count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const size_t bytes = size_t(std::min<int64_t>(count, SlotSize));
    const int64_t offset = int64_t(slot) * SlotSize;
    if (!file_.isOpen() || file_.writeAt(buffer, bytes, offset) != bytes) {
        // A full folder is no fault of the process: the caller ends its work as when memory runs
        // out, rather than the process.
        if (file_.isOpen() && isRoomError(file_.errorNumber())) {
            noteNoRoom();
            return false;
        }
        const QString message = QStringLiteral("SwapFile::saveBlock, error saving %1 bytes at offset %2: error = %3\n")
                                    .arg(qulonglong(bytes))
                                    .arg(offset)
                                    .arg(QString::fromStdString(file_.isOpen() ? file_.errorString() : "not open"));
        qFatal("%s", message.toLocal8Bit().constData());
    }
    ++slotsWritten_;
    // A write that succeeds shows there is room again; the count of failures stays.
    roomProblem_.clear();
    return true;
}

void SwapFile::noteNoRoom()
{
    ++roomFailures_;
    const std::filesystem::path folder = std::filesystem::path(file_.path()).parent_path();
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    // An upper bound, as the table also counts slots that may not have been written yet.
    const int64_t fileBytes = int64_t(links_.size()) * SlotSize;
    roomProblem_ = "no room for the swap file in " + folder.string() + ": " + file_.errorString()
        + " (the file holds up to " + mebibytes(fileBytes) + ", the folder has "
        + (error ? "an unknown room" : mebibytes(int64_t(space.available))) + " free)";
}

// A loadBuffer that is not null selects reading, a null one writing. The lock spans the whole
// item, so no other thread changes the chain between two slots. A count of two and a half slots
// moves two full slots and then half a one; a chain that ends early gives false, after the parts
// before its end have been moved.
bool SwapFile::transferChain(int32_t firstSlot, void* loadBuffer, const void* saveBuffer, int64_t count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    int32_t slot = firstSlot;
    for (int64_t done = 0; done < count; done += SlotSize) {
        if (slot < 1)
            return false;
        const int64_t part = std::min<int64_t>(count - done, SlotSize);
        const bool ok = loadBuffer != nullptr ? loadBlock(slot, static_cast<char*>(loadBuffer) + done, part)
                                              : saveBlock(slot, static_cast<const char*>(saveBuffer) + done, part);
        if (!ok)
            return false;
        slot = links_[size_t(slot)];
    }
    return true;
}

bool SwapFile::loadItem(int32_t firstSlot, void* buffer, int64_t count)
{
    return transferChain(firstSlot, buffer, nullptr, count);
}

bool SwapFile::saveItem(int32_t firstSlot, const void* buffer, int64_t count)
{
    return transferChain(firstSlot, nullptr, buffer, count);
}

int32_t SwapFile::saveNewItem(const void* buffer, int64_t count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (count <= 0 || !file_.isOpen())
        return 0;
    const int32_t first = allocateChain(count);
    if (!saveItem(first, buffer, count)) {
        // The slots go back before the failure is reported, because the caller gets 0 and could
        // not release them.
        releaseChain(first, count);
        return 0;
    }
    return first;
}

} // namespace Vemar::DataStorage
