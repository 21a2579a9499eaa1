#include "platform/SharedMemoryRegion.h"

#include "platform/OwnFiles.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <stdexcept>

namespace bip = boost::interprocess;

namespace Vemar::Platform {

namespace {

// The document's pixels pass through the mapping: no other user may read them.
const bip::permissions kOwnerOnly(0600);

} // namespace

struct SharedMemoryRegion::Impl
{
    bip::shared_memory_object object;
    bip::mapped_region region;
};

SharedMemoryRegion::SharedMemoryRegion(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{ }

SharedMemoryRegion::~SharedMemoryRegion() = default;

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::open(
    const std::string& name, const char* openError, const char* mapError)
{
    auto impl = std::make_unique<Impl>();
    try {
        impl->object = bip::shared_memory_object(bip::open_only, name.c_str(), bip::read_write);
    } catch (const bip::interprocess_exception&) {
        throw std::runtime_error(openError);
    }
    try {
        bip::offset_t size = 0;
        // An empty mapping cannot be mapped at all; it is as unusable as a missing view.
        if (!impl->object.get_size(size) || size <= 0)
            throw std::runtime_error(mapError);
        impl->region = bip::mapped_region(impl->object, bip::read_write);
    } catch (const bip::interprocess_exception&) {
        throw std::runtime_error(mapError);
    }
    return std::unique_ptr<SharedMemoryRegion>(new SharedMemoryRegion(std::move(impl)));
}

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::create(
    const std::string& name, std::size_t size, const char* createError, const char* mapError)
{
    auto impl = std::make_unique<Impl>();
    try {
        bip::shared_memory_object::remove(name.c_str());
        impl->object = bip::shared_memory_object(bip::create_only, name.c_str(), bip::read_write, kOwnerOnly);
        impl->object.truncate(static_cast<bip::offset_t>(size));
    } catch (const bip::interprocess_exception&) {
        bip::shared_memory_object::remove(name.c_str());
        throw std::runtime_error(createError);
    }
    try {
        impl->region = bip::mapped_region(impl->object, bip::read_write);
    } catch (const bip::interprocess_exception&) {
        bip::shared_memory_object::remove(name.c_str());
        throw std::runtime_error(mapError);
    }
    return std::unique_ptr<SharedMemoryRegion>(new SharedMemoryRegion(std::move(impl)));
}

bool SharedMemoryRegion::remove(const std::string& name)
{
    return bip::shared_memory_object::remove(name.c_str());
}

std::vector<std::string> SharedMemoryRegion::removeOwnNames(const std::function<bool(const std::string& name)>& chosen)
{
    return removeOwnInSharedMemoryFolder(false, chosen);
}

std::vector<std::string> removeOwnInSharedMemoryFolder(
    bool semaphores, const std::function<bool(const std::string& name)>& chosen)
{
    // Linux keeps both kinds in one folder; a semaphore's entry carries a prefix.
    static const std::string kFolder = "/dev/shm";
    static const std::string kSemaphorePrefix = "sem.";
    std::vector<std::string> removed = removeOwnFiles(kFolder, [&](const std::string& entry) {
        const bool semaphore = entry.compare(0, kSemaphorePrefix.size(), kSemaphorePrefix) == 0;
        return semaphore == semaphores && chosen(semaphore ? entry.substr(kSemaphorePrefix.size()) : entry);
    });
    if (semaphores)
        for (std::string& name : removed)
            name.erase(0, kSemaphorePrefix.size());
    return removed;
}

void* SharedMemoryRegion::address() const
{
    return impl_->region.get_address();
}

std::size_t SharedMemoryRegion::size() const
{
    return impl_->region.get_size();
}

} // namespace Vemar::Platform
