#include "platform/SharedMemoryRegion.h"

#include "platform/LockedFile.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bip = boost::interprocess;

namespace Vemar::Platform {

namespace {

// The document's pixels pass through the mapping: no other user may read them.
const bip::permissions kOwnerOnly(0600);

// Where Linux keeps the mappings and the named semaphores, under the names they were given.
constexpr const char* kFolder = "/dev/shm";

std::string pathOf(const std::string& name)
{
    return std::string(kFolder) + "/" + name;
}

// A name that stays in the folder (no separator, not a dot entry).
bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// An open descriptor, closed when the guard goes.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    { }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// How often a removal judges a name again that was replaced while it looked; each time another
// process made a new file of the name in that moment.
constexpr int kJudgeAttempts = 16;

} // namespace

struct SharedMemoryRegion::Impl
{
    bip::shared_memory_object object;
    bip::mapped_region region;
    // Set for a mapping of createHeld: its name, and the process that created it and holds the
    // lock on the object's descriptor.
    std::string heldName;
    pid_t creator = 0;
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

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::createHeld(
    const std::string& name, std::size_t size, const char* createError, const char* mapError)
{
    auto impl = std::make_unique<Impl>();
    try {
        impl->object = bip::shared_memory_object(bip::create_only, name.c_str(), bip::read_write, kOwnerOnly);
    } catch (const bip::interprocess_exception& e) {
        if (e.get_error_code() == bip::already_exists_error)
            return nullptr;
        throw std::runtime_error(createError);
    }
    // Locked before it has a size or anything else of its holder exists. A removal elsewhere may
    // take the new, still unlocked name in the moment before and remove it: the lock then fails, or
    // the name no longer names this mapping, and the name is left to that removal.
    const int fd = impl->object.get_mapping_handle().handle;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !pathStillNames(fd, pathOf(name)))
        return nullptr;
    impl->heldName = name;
    impl->creator = ::getpid();
    auto region = std::unique_ptr<SharedMemoryRegion>(new SharedMemoryRegion(std::move(impl)));
    try {
        region->impl_->object.truncate(static_cast<bip::offset_t>(size));
    } catch (const bip::interprocess_exception&) {
        region->removeHeldName();
        throw std::runtime_error(createError);
    }
    try {
        region->impl_->region = bip::mapped_region(region->impl_->object, bip::read_write);
    } catch (const bip::interprocess_exception&) {
        region->removeHeldName();
        throw std::runtime_error(mapError);
    }
    return region;
}

bool SharedMemoryRegion::holdsName() const
{
    return !impl_->heldName.empty() && impl_->creator == ::getpid()
        && pathStillNames(impl_->object.get_mapping_handle().handle, pathOf(impl_->heldName));
}

bool SharedMemoryRegion::removeHeldName()
{
    return holdsName() && bip::shared_memory_object::remove(impl_->heldName.c_str());
}

bool SharedMemoryRegion::remove(const std::string& name)
{
    return bip::shared_memory_object::remove(name.c_str());
}

SharedMemoryRegion::Unheld SharedMemoryRegion::removeIfUnheld(
    const std::string& name, const std::function<void()>& alongside)
{
    if (!plainName(name))
        return Unheld::Kept;
    const Descriptor folder(::open(kFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return Unheld::Kept;
    for (int attempt = 0; attempt < kJudgeAttempts; ++attempt) {
        // Opened for reading only, never through a link, never waiting on a pipe.
        int fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        bool placed = false;
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST)
                continue; // made meanwhile: judged as it is
            placed = fd >= 0;
        }
        const Descriptor file(fd);
        if (file.get() < 0)
            return Unheld::Kept;
        struct stat info;
        if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            return Unheld::Kept;
        // Held by its creator (or, for a name just placed, taken by another removal).
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            return Unheld::Kept;
        if (!pathStillNames(file.get(), pathOf(name)))
            continue; // removed or replaced since it was opened
        alongside();
        const bool removed = ::unlinkat(folder.get(), name.c_str(), 0) == 0;
        if (placed)
            return Unheld::Vacant;
        return removed ? Unheld::Removed : Unheld::Kept;
    }
    return Unheld::Kept;
}

std::vector<std::string> namesInSharedMemoryFolder(bool semaphores)
{
    // A semaphore's entry carries a prefix.
    static const std::string kSemaphorePrefix = "sem.";
    std::vector<std::string> names;
    DIR* listing = ::opendir(kFolder);
    if (listing == nullptr)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const bool semaphore = name.compare(0, kSemaphorePrefix.size(), kSemaphorePrefix) == 0;
        if (semaphore == semaphores)
            names.push_back(semaphore ? name.substr(kSemaphorePrefix.size()) : name);
    }
    ::closedir(listing);
    return names;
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
