#pragma once

#include <cstddef>

// A copy through the cache, as memcpy, without the C library's slow case: on the AMD EPYC host
// (family 25), glibc 2.36 copies more than 2 KiB with the string-move instruction, which there
// takes 15 to 30 times as long (4 KiB: 1.4 us against 50-75 ns; 64 KiB: 23-25 us against 1.4 us)
// when the target lies 1 to 31 bytes past the source modulo 4 KiB. Heap buffers land so by
// chance. Such copies go in pieces of 2 KiB, which the library moves with vector instructions (4
// KiB: 46 ns; 64 KiB: 1.3 us). Any thread.

namespace Vemar::DataStorage {

// to[i] = from[i] for i < bytes (the two must not overlap).
void CopyPlain(void* to, const void* from, std::size_t bytes);

} // namespace Vemar::DataStorage
