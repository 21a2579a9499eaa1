#include "platform/ProcessorCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace Vemar::Platform {

int32_t usableProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int32_t(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

} // namespace Vemar::Platform
