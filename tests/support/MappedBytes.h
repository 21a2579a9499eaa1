#pragma once

#include <cstdint>
#include <fstream>
#include <string>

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

} // namespace Vemar::Testing
