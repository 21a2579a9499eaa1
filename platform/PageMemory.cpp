#include "platform/PageMemory.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <new>
#include <string>
#include <utility>

namespace Vemar::Platform {

namespace {

// Large pages are offered on request when the transparent huge page setting is "always" or
// "madvise" (the chosen word stands in brackets); "never" refuses even requests.
std::size_t readLargePageBytes()
{
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string setting;
    std::getline(enabled, setting);
    if (setting.find("[always]") == std::string::npos && setting.find("[madvise]") == std::string::npos)
        return 0;
    std::ifstream size("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
    std::size_t bytes = 0;
    size >> bytes;
    // Only a power of two can align a region.
    return bytes != 0 && (bytes & (bytes - 1)) == 0 ? bytes : 0;
}

} // namespace

std::size_t largePageBytes()
{
    static const std::size_t bytes = readLargePageBytes();
    return bytes;
}

void* mapPages(std::size_t bytes)
{
    const std::size_t align = largePageBytes();
    // Mapped with room to spare, then trimmed to an aligned region: the system aligns mappings
    // on small pages only.
    const std::size_t mapped = bytes + align;
    void* area = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    if (align == 0)
        return area;
    auto* start = static_cast<uint8_t*>(area);
    auto* region = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + align - 1) & ~(align - 1));
    if (region != start)
        ::munmap(start, std::size_t(region - start));
    const std::size_t tail = mapped - std::size_t(region - start) - bytes;
    if (tail != 0)
        ::munmap(region + bytes, tail);
    // Only advice: a system short of large pages falls back to small ones.
    ::madvise(region, bytes, MADV_HUGEPAGE);
    return region;
}

void unmapPages(void* region, std::size_t bytes)
{
    if (region != nullptr)
        ::munmap(region, bytes);
}

void discardPages(void* start, std::size_t bytes)
{
    ::madvise(start, bytes, MADV_DONTNEED);
}

bool populatePages(void* start, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    return ::madvise(start, bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

void releaseFreeHeapMemory() noexcept
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

bool touchPages(void* start, std::size_t bytes)
{
#if defined(__x86_64__)
    // An atomic OR of zero, in assembly (sanitizers need not see it: it changes nothing).
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto* first = static_cast<uint8_t*>(start);
    for (std::size_t at = 0; at < bytes; at += page)
        asm volatile("lock orb $0, %0" : "+m"(first[at]) : : "memory");
    return true;
#else
    return populatePages(start, bytes);
#endif
}

PageRegion::PageRegion(std::size_t bytes)
{
    if (bytes == 0)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t mapped = (bytes + page - 1) / page * page + page;
    // From half a large page on, the buffer takes whole large pages: their tail would otherwise
    // lie on small pages, a fault each.
    const std::size_t large = largePageBytes();
    if (large != 0 && mapped >= large / 2)
        mapped = (mapped + large - 1) / large * large;
    data_ = static_cast<uint8_t*>(mapPages(mapped));
    if (data_ == nullptr)
        throw std::bad_alloc();
    size_ = bytes;
    mapped_ = mapped;
    ASAN_POISON_MEMORY_REGION(data_ + size_, mapped_ - size_);
}

PageRegion::~PageRegion()
{
    release();
}

void PageRegion::release()
{
    if (data_ == nullptr)
        return;
    // The next mapping at these addresses must not find them poisoned.
    ASAN_UNPOISON_MEMORY_REGION(data_, mapped_);
    unmapPages(data_, mapped_);
    data_ = nullptr;
    size_ = mapped_ = 0;
}

PageRegion::PageRegion(PageRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
    , mapped_(std::exchange(other.mapped_, 0))
{ }

PageRegion& PageRegion::operator=(PageRegion&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

} // namespace Vemar::Platform
