#pragma once

#include <cstddef>
#include <cstdint>

// Private memory taken from the system in whole pages, for stores that manage large regions
// themselves: one mapping serves many buffers, so filling new buffers from several threads at
// once does not queue on the process's mapping lock, as one mapping per buffer would.
//
// Regions ask for large pages where the system offers them on request: a large page is taken
// with one fault where small pages take one each, and on a virtual machine every fault is dear.

namespace Vemar::Platform {

// The size of the large pages regions are aligned on and ask for; 0 when the system offers none
// on request (then regions lie on small pages only).
std::size_t largePageBytes();
// A region of bytes (a multiple of the page size) of zero-filled, readable and writable memory,
// aligned on largePageBytes() when that is not 0; null when the system refuses.
void* mapPages(std::size_t bytes);
// Gives a region from mapPages back whole.
void unmapPages(void* region, std::size_t bytes);
// Returns the memory behind whole pages of a region to the system; the range stays usable and
// reads as zeros again. Large pages the range covers only in part are split first.
void discardPages(void* start, std::size_t bytes);
// Makes the memory behind whole pages of a region present (as a write would, taking a large page
// where the region asks for them) without changing what it holds, so the first write later costs
// no fault. Only a hint: false when the system cannot do it (then nothing has changed). A range
// unmapped meanwhile is harmless.
bool populatePages(void* start, std::size_t bytes);
// The same for a range that stays mapped while this runs (unmapped meanwhile, it is a crash), by
// a write to every small page that leaves its byte as it was, even beside another thread's writes
// to it. The pages come by ordinary faults, which hold only their own mapping's lock: the system
// call behind populatePages holds the process's map lock while it faults pages in, and where new
// memory is slow to come (a virtual machine whose host took freed memory back: milliseconds a
// large page) every thread that maps memory or grows its heap waits behind it, and every fault
// behind that. Always true where it writes.
bool touchPages(void* start, std::size_t bytes);

// Gives the free memory of every thread's heap back to the system. What a thread frees stays with
// the heap it took it from, and a thread that has ended leaves its heap's free memory resident
// until another thread happens to take that heap.
void releaseFreeHeapMemory() noexcept;

// A region from mapPages for a buffer of the bytes asked for, given back when it goes; empty
// when default-made or moved from. A guard page that nothing touches follows the buffer, and
// under AddressSanitizer every byte past it is poisoned, so an overrun is caught as on the heap.
// A buffer of half a large page or more lies on large pages whole (the last one holds the guard).
class PageRegion
{
public:
    PageRegion() = default;
    // Throws std::bad_alloc when the system refuses.
    explicit PageRegion(std::size_t bytes);
    ~PageRegion();
    PageRegion(PageRegion&& other) noexcept;
    PageRegion& operator=(PageRegion&& other) noexcept;
    PageRegion(const PageRegion&) = delete;
    PageRegion& operator=(const PageRegion&) = delete;

    uint8_t* data() const { return data_; }
    // The bytes asked for.
    std::size_t size() const { return size_; }

private:
    void release();

    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

} // namespace Vemar::Platform
