#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

// Page faults and large pages of this process, for the tests of the helpers that make memory
// present ahead: a large page made present by one thread is one fault, by two at once two.

namespace Vemar::Testing {

// The minor faults the other threads of this process have taken so far, those that ended
// included: what helpers took, without the calling thread's own.
inline long minorFaultsBesideThisThread()
{
    rusage process{};
    rusage thread{};
    ::getrusage(RUSAGE_SELF, &process);
    ::getrusage(RUSAGE_THREAD, &thread);
    return process.ru_minflt - thread.ru_minflt;
}

// A field of /proc/self/smaps_rollup in kB ("AnonHugePages": the memory on large pages); 0 where it
// cannot be read.
inline int64_t rollupKiB(const char* name)
{
    const std::string key = std::string(name) + ":";
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    }
    return 0;
}

} // namespace Vemar::Testing
