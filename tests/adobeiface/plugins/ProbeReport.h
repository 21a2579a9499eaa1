#pragma once

#include "adobeiface/interface/SPBasicSuite.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

// Leaves the file <VEMAR_PROBE_REPORT>.fired, which the test's peer waits for: plug-in code run by
// the events that a talk under way serves has begun, and the talk cannot end before that code has.
inline void markFired()
{
    const char* path = std::getenv("VEMAR_PROBE_REPORT");
    if (path == nullptr || *path == '\0')
        return;
    if (FILE* file = std::fopen((std::string(path) + ".fired").c_str(), "w"))
        std::fclose(file);
}

// Waits, with a bound, until the test's peer leaves the file <VEMAR_PROBE_REPORT>.asked, which it
// does once Tessaly has the request that a talk is to wait for.
inline void waitUntilAsked()
{
    const char* report = std::getenv("VEMAR_PROBE_REPORT");
    if (report == nullptr)
        return;
    const std::string asked = std::string(report) + ".asked";
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < bound) {
        if (FILE* file = std::fopen(asked.c_str(), "r")) {
            std::fclose(file);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
