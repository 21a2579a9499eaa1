#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Memory for the filter run's middle-sized byte buffers (a band, a tile row: from a few hundred
// KiB to a few MiB), several to a page of two large pages. On large pages of its own each such
// buffer would make whole large pages resident for a fraction of them; here a buffer takes whole
// granules of shared pages, and granules given back serve the next buffers. A page whose buffers
// are all gone is given back to the system, but for one kept for the next buffer. Under
// AddressSanitizer every byte no buffer holds is poisoned and a free granule follows each buffer,
// so an overrun is caught as on the heap. Safe to use from any thread.

namespace Vemar::AdobeIFace::Stub {

class ByteBufferArena
{
public:
    static constexpr std::size_t PageBytes = std::size_t(4) << 20;
    static constexpr std::size_t GranuleBytes = std::size_t(64) << 10;
    // The largest buffer the arena serves.
    static constexpr std::size_t MaxBytes = PageBytes;

    static ByteBufferArena& instance();

    ByteBufferArena() = default;
    ~ByteBufferArena();
    ByteBufferArena(const ByteBufferArena&) = delete;
    ByteBufferArena& operator=(const ByteBufferArena&) = delete;

    // Zero-filled memory the first time, else as its last buffer left it; null when bytes is 0 or
    // over MaxBytes, or the system refuses a new page.
    void* take(std::size_t bytes);
    // Gives back what take returned for the same bytes.
    void give(void* p, std::size_t bytes);
    // Gives every page that holds no buffer back to the system, the one kept for the next buffer
    // too: for when no buffer is wanted for a while.
    void releaseEmptyPages();

    // The arena's pages, resident or not (for tests).
    std::size_t pageCount() const;

private:
    static constexpr int Granules = int(PageBytes / GranuleBytes);
    static_assert(Granules <= 64, "a page's granules are one 64-bit mask");
    struct Page
    {
        uint8_t* base = nullptr;
        // Bit g: granule g holds a buffer.
        uint64_t used = 0;
    };
    static int granulesFor(std::size_t bytes);
    // The first run of count free granules of used, or -1.
    static int freeRun(uint64_t used, int count);
    static uint64_t runMask(int first, int count);
    // Gives the page's memory back to the system (the page itself stays listed).
    static void unmap(const Page& page);

    mutable std::mutex mutex_;
    std::vector<Page> pages_;
};

} // namespace Vemar::AdobeIFace::Stub
