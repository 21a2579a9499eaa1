/*
 * Maps an element size and value to one descriptor through a multimap, and points callers' slots
 * at it. share() and tileForValue() both search with find() under the mutex and register a
 * descriptor on a miss, the first using the slot's own and the second filling a new one. Each
 * entry keeps a reference, which is how purge() recognises an entry that nobody else uses. The
 * registry is reached through an atomic pointer that a function-local static sets on first use and
 * clears at exit.
 */
#include "datastorage/tiles/UniformTileRegistry.h"

#include "datastorage/vocabulary/ElementConversion.h"
#include "datastorage/tiles/TileDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Vemar::DataStorage {

namespace {

constexpr int32_t MaxElementSize = 127;

std::atomic<UniformTileRegistry*> g_registry{nullptr};

struct RegistryOwner
{
    RegistryOwner()
        : registry(std::make_unique<UniformTileRegistry>())
    {
        g_registry.store(registry.get());
    }
    // The body runs before the member is destroyed, so instance() already returns null while the
    // registry is being torn down.
    ~RegistryOwner() { g_registry.store(nullptr); }
    std::unique_ptr<UniformTileRegistry> registry;
};

RegistryOwner& owner()
{
    static RegistryOwner instance;
    return instance;
}

} // namespace

UniformTileRegistry* UniformTileRegistry::instance()
{
    // Called only for its effect of constructing the registry once; the pointer is loaded
    // separately because it becomes null at exit.
    owner();
    return g_registry.load();
}

UniformTileRegistry& UniformTileRegistry::get()
{
    return *instance();
}

int32_t UniformTileRegistry::purgeInstance()
{
    UniformTileRegistry* registry = instance();
    return registry != nullptr ? registry->purge() : 0;
}

UniformTileRegistry::~UniformTileRegistry()
{
    // The tile memory is never torn down, so releasing the entries here is safe even for
    // descriptors that live channels still hold.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    entries_.clear();
}

uint32_t UniformTileRegistry::keyFor(int32_t elementSize, const void* value)
{
    // Only the element's own bytes are read: a 3-byte element has no fourth.
    uint32_t v = 0;
    std::memcpy(&v, value, size_t(std::clamp(elementSize, 0, 4)));
    // The two bytes 0x1234 as v with size 2 give 0x123402. With four bytes the shift drops the top
    // one, so 0xAABBCCDD gives 0xBBCCDD04 and different values can share a key.
    return (v << 8) | uint32_t(elementSize & 0xFF);
}

bool UniformTileRegistry::find(int32_t elementSize, const void* value, uint32_t& key, TileDescriptorRef& out)
{
    key = keyFor(elementSize, value);
    // For these sizes the key holds the whole value and the size, so an equal key is already a
    // match.
    if (elementSize == 1 || elementSize == 2) {
        const auto it = entries_.lower_bound(key);
        if (it == entries_.end() || it->first != key)
            return false;
        out = it->second.descriptor;
        return true;
    }
    uint8_t candidate[MaxElementSize + 1];
    const auto range = entries_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.elementSize != elementSize)
            continue;
        it->second.descriptor->value(candidate);
        // Larger elements may agree in the key and still differ, so all their bytes are compared.
        if (std::memcmp(candidate, value, size_t(elementSize)) == 0) {
            out = it->second.descriptor;
            return true;
        }
    }
    return false;
}

void UniformTileRegistry::share(TileDescriptorRef* slot, int32_t elementSize)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    uint8_t value[MaxElementSize + 1];
    (*slot)->value(value);
    uint32_t key = 0;
    TileDescriptorRef registered;
    if (find(elementSize, value, key, registered)) {
        *slot = registered;
        return;
    }
    // Purging before the insertion keeps the new entry out of it. The test is strict, so the first
    // purge comes with 101 entries present.
    if (int32_t(entries_.size()) > PurgeThreshold)
        purge();
    entries_.emplace(key, Entry{elementSize, *slot});
}

void UniformTileRegistry::tileForValue(TileDescriptorRef* slot, int32_t elementSize, const void* value)
{
    // The value buffers here and the allocator's lists serve sizes 1 to 127 only.
    if (elementSize < 1 || elementSize > MaxElementSize)
        throw std::logic_error("TileDescriptor with an invalid element size");
    uint8_t zero[MaxElementSize + 1] = {};
    const void* v = value != nullptr ? value : zero;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    uint32_t key = 0;
    TileDescriptorRef registered;
    if (find(elementSize, v, key, registered)) {
        *slot = registered;
        return;
    }
    // Built in a local reference and registered before the slot is assigned, so an exception on
    // the way leaves the slot untouched.
    TileDescriptorRef created = TileDescriptor::create(elementSize);
    {
        // The pin covers just the filling and is dropped at the end of this scope, before the
        // descriptor is registered.
        TilePinGuard pin(created.get(), TileWrite);
        FillElementsRow(created->data(), v, elementSize, TileDescriptor::TileElements);
        created->setUniform(true);
    }
    entries_.emplace(key, Entry{elementSize, created});
    *slot = std::move(created);
}

int32_t UniformTileRegistry::purge()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    int32_t erased = 0;
    for (bool again = true; again;) {
        again = false;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // A count of one is the registry's own reference. While the mutex is held, no other
            // thread can gain a reference through a lookup.
            if (it->second.descriptor->holders() == 1) {
                entries_.erase(it);
                ++erased;
                // Erasing invalidates the iterator, so the scan starts over from the beginning
                // until a full pass finds nothing to drop.
                again = true;
                break;
            }
        }
    }
    return erased;
}

bool UniformTileRegistry::contains(const TileDescriptor* descriptor)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Compares identity, not value: another descriptor with the same contents does not count.
    for (const auto& entry : entries_)
        if (entry.second.descriptor.get() == descriptor)
            return true;
    return false;
}

int32_t UniformTileRegistry::entryCount()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return int32_t(entries_.size());
}

} // namespace Vemar::DataStorage
