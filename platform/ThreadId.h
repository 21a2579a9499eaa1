#pragma once

#include <cstdint>

// The kernel's identifier of the calling thread. For a process's first thread it equals the
// process id, which is why the swap file is named after it: names of running processes never
// collide. Each thread asks the kernel once, and the one thread of a forked child asks again; a
// child made by a raw system call, without the C library's fork, keeps the forking thread's.

namespace Vemar::Platform {

int64_t currentKernelThreadId();

} // namespace Vemar::Platform
