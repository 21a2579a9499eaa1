#include "platform/PageMemory.h"

#include <sys/mman.h>

namespace Vemar::Platform {

void* mapPages(std::size_t bytes)
{
    void* region = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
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

} // namespace Vemar::Platform
