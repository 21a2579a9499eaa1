#pragma once

#include <cstdint>

// How many processors this process may run on: those of its affinity mask, which a container or
// a `taskset` may keep well below the processors the machine has. Helper threads beyond it would
// only take turns with each other.

namespace Vemar::Platform {

// At least 1.
int32_t usableProcessorCount();

} // namespace Vemar::Platform
