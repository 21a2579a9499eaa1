#pragma once

#include "datastorage/tiles/TileDescriptorRef.h"

#include <cstdint>
#include <map>
#include <mutex>

// One shared descriptor per (element size, value): every uniform tile of a value in every
// channel of the process refers to the same record and the same 4096 elements of memory.
//
// Lock order: callers may hold their channel's spin lock; the registry mutex comes next, before
// every lock of the tile memory. Registered descriptors keep their value because writers copy a
// tile with more than one holder before writing it.

namespace Vemar::DataStorage {

class TileDescriptor;

class UniformTileRegistry
{
public:
    // A new entry is preceded by a purge once the registry holds more entries than this.
    static constexpr int32_t PurgeThreshold = 100;

    // The registry, created on first use; null after its exit-time teardown.
    static UniformTileRegistry* instance();
    // The same without the null case.
    static UniformTileRegistry& get();
    // purge() of the live registry, 0 once it is gone.
    static int32_t purgeInstance();

    // The slot's descriptor was just found uniform: the slot is pointed at the registered
    // descriptor of its value, or its descriptor becomes the registered one (after a purge when
    // more than 100 entries exist). Under the registry mutex; the caller holds its channel's lock.
    void share(TileDescriptorRef* slot, int32_t elementSize);
    // Points the slot at the registered descriptor of value (null: all bytes zero), creating it
    // (4096 elements of value, uniform) when missing. Under the registry mutex; may throw the tile
    // memory's logic errors (and refuses sizes outside 1..127 likewise), leaving the slot as it was.
    void tileForValue(TileDescriptorRef* slot, int32_t elementSize, const void* value);
    // Drops every entry that only the registry holds; returns how many. Under the registry mutex.
    int32_t purge();
    // Under the registry mutex.
    bool contains(const TileDescriptor* descriptor);
    int32_t entryCount();

    // (v << 8) | elementSize, v the element read as an unsigned integer (its first 4 bytes, or
    // fewer for smaller elements).
    static uint32_t keyFor(int32_t elementSize, const void* value);

    UniformTileRegistry() = default;
    ~UniformTileRegistry();
    UniformTileRegistry(const UniformTileRegistry&) = delete;
    UniformTileRegistry& operator=(const UniformTileRegistry&) = delete;

private:
    struct Entry
    {
        int32_t elementSize;
        TileDescriptorRef descriptor;
    };

    // Mutex held. On a match, out refers to the registered descriptor.
    bool find(int32_t elementSize, const void* value, uint32_t& key, TileDescriptorRef& out);

    std::multimap<uint32_t, Entry> entries_;
    // Recursive so that a future caller may re-enter it; no path does today.
    std::recursive_mutex mutex_;
};

} // namespace Vemar::DataStorage
