#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <sys/resource.h>

// What a process has mapped ("VmSize" of its status), for tests that set an address-space limit a
// little above it.

namespace Vemar::Testing {

// In bytes; -1 when it cannot be read. pid 0: this process.
inline int64_t mappedBytes(int64_t pid = 0)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoll(line.substr(7)) * 1024;
    }
    return -1;
}

// Sets this process's address-space limit to what it had mapped (mapped bytes) and room bytes
// more; for a test's child process, whose limit goes with it. Whether the limit was set.
inline bool limitAddressSpace(int64_t mapped, int64_t room)
{
    rlimit limit{};
    if (mapped <= 0 || ::getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(mapped + room);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace Vemar::Testing
