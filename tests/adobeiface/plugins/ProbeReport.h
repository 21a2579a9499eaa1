#pragma once

#include "adobeiface/interface/SPBasicSuite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// How the test plug-ins tell the tests what they saw: one line a result, appended to the file that
// VEMAR_PROBE_REPORT names (nothing when it names none).

namespace ProbeReport {

inline void record(const std::string& line)
{
    const char* path = std::getenv("VEMAR_PROBE_REPORT");
    if (path == nullptr || *path == '\0')
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// The suite, or null with a "no suite" line when the host serves none of this name and version.
template <typename Suite>
const Suite* acquire(Vemar::AdobeIFace::SPBasicSuite* basic, const char* name, int32_t version)
{
    const void* suite = nullptr;
    if (basic->AcquireSuite(name, version, &suite) != 0 || suite == nullptr) {
        record(std::string("no suite ") + name);
        return nullptr;
    }
    return static_cast<const Suite*>(suite);
}

} // namespace ProbeReport
