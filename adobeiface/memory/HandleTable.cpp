/*
 * Gives out handles as addresses of entries in fixed blocks and maps each one to the record that
 * owns its bytes. Allocation builds the record first, then takes an entry, stores the record under
 * it and writes the byte address into it. Later calls look the record up again by handle, so an
 * unknown or disposed handle is simply not found. Whatever moves the bytes must also rewrite the
 * entry.
 */
#include "adobeiface/memory/HandleTable.h"

#include <cstring>
#include <new>

namespace Vemar::AdobeIFace {
namespace {

// An empty vector's data() may be non-null, so null is forced here: a 0-byte handle is itself
// valid but its entry holds null.
char* bytesOf(HandleRecord& record)
{
    return record.bytes.empty() ? nullptr : record.bytes.data();
}

} // namespace

HandleTable& Handles()
{
    static HandleTable table;
    return table;
}

Handle HandleTable::newEntry()
{
    // True when all blocks are full, and also at the start (0 == 0). With 4000 entries in one
    // block, the next handle opens a second block and takes index 4000 % 4000 = 0.
    if (entries_ == blocks_.size() * kEntriesPerBlock)
        blocks_.push_back(std::make_unique<Block>());
    Block& block = *blocks_.back();
    Handle handle = &block[entries_ % kEntriesPerBlock];
    *handle = nullptr;
    ++entries_;
    return handle;
}

Handle HandleTable::Allocate(int64_t size, const void* initial)
{
    if (size < 0 || size > sizeLimit_)
        return nullptr;
    try {
        HandleRecord record;
        record.bytes.resize(static_cast<std::size_t>(size));
        if (initial != nullptr && size > 0)
            std::memcpy(record.bytes.data(), initial, static_cast<std::size_t>(size));
        record.size = static_cast<int32_t>(size);
        return AllocateRecord(std::move(record));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Handle HandleTable::AllocateRecord(HandleRecord record)
{
    try {
        // An entry whose record could not be stored holds null, like a disposed handle's.
        Handle handle = newEntry();
        // The address is taken from the stored record, which owns the bytes from here on.
        auto placed = records_.emplace(handle, std::move(record)).first;
        *handle = bytesOf(placed->second);
        return handle;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HandleRecord* HandleTable::find(Handle handle)
{
    if (handle == nullptr)
        return nullptr;
    const auto found = records_.find(handle);
    return found != records_.end() ? &found->second : nullptr;
}

int32_t HandleTable::recordedSize(Handle handle)
{
    const HandleRecord* record = find(handle);
    return record != nullptr ? record->size : 0;
}

char* HandleTable::lock(Handle handle)
{
    HandleRecord* record = find(handle);
    if (record == nullptr)
        return nullptr;
    record->locked = true;
    return bytesOf(*record);
}

void HandleTable::unlock(Handle handle)
{
    if (HandleRecord* record = find(handle))
        record->locked = false;
}

Handle HandleTable::duplicate(Handle handle)
{
    HandleRecord* record = find(handle);
    if (record == nullptr)
        return nullptr;
    return Allocate(record->size, bytesOf(*record));
}

void HandleTable::resize(HandleRecord& record, Handle handle, int64_t size)
{
    if (size < 0 || size > sizeLimit_)
        throw std::bad_alloc();
    if (size != record.size) {
        // If this throws, size and entry are still the old ones, so they change only afterwards.
        record.bytes.resize(static_cast<std::size_t>(size)); // new bytes are zero
        record.size = static_cast<int32_t>(size);
    }
    *handle = bytesOf(record);
}

void HandleTable::dispose(Handle handle)
{
    if (handle != nullptr)
        records_.erase(handle);
}

void HandleTable::reset()
{
    records_.clear();
    // Frees the entries themselves, so even reading through an old handle is invalid from here on.
    blocks_.clear();
    entries_ = 0;
}

} // namespace Vemar::AdobeIFace
