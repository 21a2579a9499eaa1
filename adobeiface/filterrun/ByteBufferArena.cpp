/*
 * Packs buffers of up to 4 MiB into 4 MiB pages cut into 64 KiB granules, with one bit of a page's
 * mask for each granule. take() claims a run of clear bits, mapping a page when none has room, and
 * give() finds the page by address and clears the same run. One mutex guards the page list and the
 * masks.
 */
#include "adobeiface/filterrun/ByteBufferArena.h"

#include "platform/PageMemory.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>

namespace Vemar::AdobeIFace::Stub {

ByteBufferArena& ByteBufferArena::instance()
{
    // Never destroyed: buffers of objects with static storage may outlive any arena destroyed
    // at exit.
    static auto* arena = new ByteBufferArena;
    return *arena;
}

ByteBufferArena::~ByteBufferArena()
{
    for (const Page& page : pages_)
        unmap(page);
}

void ByteBufferArena::unmap(const Page& page)
{
    // Poison belongs to the addresses, so it must be lifted before something else is mapped there.
    ASAN_UNPOISON_MEMORY_REGION(page.base, PageBytes);
    Platform::unmapPages(page.base, PageBytes);
}

int ByteBufferArena::granulesFor(std::size_t bytes)
{
    // With AddressSanitizer a poisoned granule follows every buffer, so that an overrun never
    // lands in the next buffer unseen.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int redZone = 1;
#else
    constexpr int redZone = 0;
#endif
    // Rounds up: 300 KiB takes 5 granules, or 6 with the red zone. The cap lets a full 4 MiB
    // buffer, 65 with its red zone, still fit a page.
    return std::min(int((bytes + GranuleBytes - 1) / GranuleBytes) + redZone, Granules);
}

uint64_t ByteBufferArena::runMask(int first, int count)
{
    // Shifting a 64-bit value by 64 is undefined, so a whole page gets its mask directly. For
    // first 3 and count 2 the result is binary 11000.
    const uint64_t ones = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    return ones << first;
}

int ByteBufferArena::freeRun(uint64_t used, int count)
{
    for (int first = 0; first + count <= Granules; ++first)
        if ((used & runMask(first, count)) == 0)
            return first;
    return -1;
}

void* ByteBufferArena::take(std::size_t bytes)
{
    if (bytes == 0 || bytes > MaxBytes)
        return nullptr;
    const int count = granulesFor(bytes);
    std::lock_guard<std::mutex> hold(mutex_);
    // The fullest page that has room: pages left empty are the ones given back.
    Page* best = nullptr;
    int bestFirst = -1;
    // Starts below zero so that an empty page, with 0 granules used, can still be chosen.
    int bestUsed = -1;
    for (Page& page : pages_) {
        const int first = freeRun(page.used, count);
        const int used = __builtin_popcountll(page.used);
        if (first >= 0 && used > bestUsed) {
            best = &page;
            bestFirst = first;
            bestUsed = used;
        }
    }
    if (best == nullptr) {
        void* base = Platform::mapPages(PageBytes);
        if (base == nullptr)
            return nullptr;
        ASAN_POISON_MEMORY_REGION(base, PageBytes);
        pages_.push_back({static_cast<uint8_t*>(base), 0});
        best = &pages_.back();
        bestFirst = 0;
    }
    best->used |= runMask(bestFirst, count);
    uint8_t* p = best->base + std::size_t(bestFirst) * GranuleBytes;
    // Only the bytes asked for are opened; the rest of the last granule stays poisoned.
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
}

void ByteBufferArena::give(void* p, std::size_t bytes)
{
    if (p == nullptr)
        return;
    auto* at = static_cast<uint8_t*>(p);
    std::lock_guard<std::mutex> hold(mutex_);
    const auto page = std::find_if(pages_.begin(), pages_.end(),
        [&](const Page& candidate) { return at >= candidate.base && at < candidate.base + PageBytes; });
    if (page == pages_.end())
        return;
    const int first = int(std::size_t(at - page->base) / GranuleBytes);
    // The run's length is worked out again from bytes, so a size other than the one taken could
    // free a neighbour's granules or leave some marked as used.
    page->used &= ~runMask(first, granulesFor(bytes));
    ASAN_POISON_MEMORY_REGION(p, bytes);
    if (page->used != 0)
        return;
    // One empty page stays for the next buffer; a second goes back to the system.
    const bool anotherEmpty = std::any_of(
        pages_.begin(), pages_.end(), [&](const Page& other) { return &other != &*page && other.used == 0; });
    if (!anotherEmpty)
        return;
    // The memory goes first, since erasing the entry loses its base address.
    unmap(*page);
    pages_.erase(page);
}

void ByteBufferArena::releaseEmptyPages()
{
    std::lock_guard<std::mutex> hold(mutex_);
    // The predicate unmaps as it selects, which works because remove_if applies it exactly once to
    // each page.
    const auto empty = std::remove_if(pages_.begin(), pages_.end(), [](const Page& page) {
        if (page.used != 0)
            return false;
        unmap(page);
        return true;
    });
    pages_.erase(empty, pages_.end());
}

std::size_t ByteBufferArena::pageCount() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return pages_.size();
}

} // namespace Vemar::AdobeIFace::Stub
