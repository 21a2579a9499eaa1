#pragma once

// The Windows test driver's reporting: one line per check, "PASS name" or "FAIL name: detail",
// and a count of failures for the exit code. The ctest case fails on any FAIL line.

#include <windows.h>

#include <cstdio>
#include <string>

namespace GlimmetDriver {

inline int& FailureCount()
{
    static int failures = 0;
    return failures;
}

inline bool Check(bool ok, const std::string& name, const std::string& detail = {})
{
    if (ok) {
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++FailureCount();
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
    return ok;
}

inline std::string Hex(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

inline bool CheckResult(HRESULT actual, HRESULT expected, const std::string& name)
{
    return Check(actual == expected, name, "got " + Hex(actual) + ", expected " + Hex(expected));
}

inline std::string Narrow(const std::wstring& wide)
{
    std::string out;
    for (wchar_t c : wide)
        out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

} // namespace GlimmetDriver
