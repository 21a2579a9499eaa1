#pragma once

#include <cstddef>
#include <cstdint>

// Two working buffers per thread for the colour-converting copies, which gather a tile's pixels
// into one and let the colour processor write into the other. They spare an allocation per call;
// a thread must not run a second converting copy inside one (it would reuse the same buffers).
//
// A thread's buffers are made on its first request, 65,536 bytes each, and freed when the thread
// ends. They only grow. A returned pointer stays valid until the same thread asks the same buffer
// for more bytes than it holds; the contents are undefined unless `clear` zeroes the first `size`
// bytes. When a larger buffer cannot be had (or more than 4 GiB - 1 bytes are asked for), std::bad_alloc
// leaves the old buffer and its contents in place.

namespace Vemar::DataStorage {

uint8_t* ScratchBufferA(size_t size, bool clear);
uint8_t* ScratchBufferB(size_t size, bool clear);

} // namespace Vemar::DataStorage
