#pragma once

#include <cstdint>

// The kernel's identifier of the calling thread. For a process's first thread it equals the
// process id, which is why the swap file is named after it: names of running processes never
// collide.

namespace Vemar::Platform {

int64_t currentKernelThreadId();

} // namespace Vemar::Platform
