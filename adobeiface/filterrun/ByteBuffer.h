#pragma once

#include "adobeiface/filterrun/ByteBufferArena.h"
#include "platform/PageMemory.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// The byte buffers a filter run moves requests through (the plug-in's input and output, what is
// read ahead and what waits to be stored). Large ones lie on large pages: new memory is dear on a
// virtual machine, and a large page costs one fault where small pages cost one each (a 384 KiB
// band on small pages took 96). Up to ByteBufferArena::MaxBytes they share the arena's pages;
// larger ones take whole large pages of their own, whose pages past the buffer are only address
// space until touched (with AddressSanitizer they are poisoned, so an overrun is caught as on the
// heap). Small buffers come from the heap.

namespace Vemar::AdobeIFace::Stub {

template <typename T> class LargePageAllocator
{
public:
    using value_type = T;
    // Buffers of at least this many bytes lie on large pages.
    static constexpr std::size_t LargeBytes = std::size_t(256) << 10;

    LargePageAllocator() = default;
    template <typename U> LargePageAllocator(const LargePageAllocator<U>&) noexcept { }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < LargeBytes)
            return static_cast<T*>(::operator new(bytes));
        if (bytes <= ByteBufferArena::MaxBytes) {
            void* shared = ByteBufferArena::instance().take(bytes);
            if (shared == nullptr)
                throw std::bad_alloc();
            return static_cast<T*>(shared);
        }
        void* region = Platform::mapPages(mapped(bytes));
        if (region == nullptr)
            throw std::bad_alloc();
        ASAN_POISON_MEMORY_REGION(static_cast<uint8_t*>(region) + bytes, mapped(bytes) - bytes);
        return static_cast<T*>(region);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < LargeBytes) {
            ::operator delete(p);
            return;
        }
        if (bytes <= ByteBufferArena::MaxBytes) {
            ByteBufferArena::instance().give(p, bytes);
            return;
        }
        // The next mapping at these addresses must not find them poisoned.
        ASAN_UNPOISON_MEMORY_REGION(p, mapped(bytes));
        Platform::unmapPages(p, mapped(bytes));
    }

    template <typename U> bool operator==(const LargePageAllocator<U>&) const noexcept { return true; }
    template <typename U> bool operator!=(const LargePageAllocator<U>&) const noexcept { return false; }

private:
    // Whole large pages (whole small pages where the system has no large ones).
    static std::size_t mapped(std::size_t bytes)
    {
        const std::size_t large = Platform::largePageBytes();
        const std::size_t step = large != 0 ? large : std::size_t(4096);
        return (bytes + step - 1) / step * step;
    }
};

using ByteBuffer = std::vector<uint8_t, LargePageAllocator<uint8_t>>;

} // namespace Vemar::AdobeIFace::Stub
