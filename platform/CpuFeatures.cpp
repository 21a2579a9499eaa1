#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdlib>
#include <cstring>

namespace Vemar::Platform {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Whether the system saves the SSE and AVX register state (XCR0 bits 1 and 2). Only asked once
// CPUID says OSXSAVE, so the instruction exists and is enabled.
bool systemSavesAvxState()
{
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
    (void)hi;
    return (lo & 6u) == 6u;
}
#endif

} // namespace

CpuFeatures queryCpuFeatures()
{
    CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        features.fpu = (edx >> 0) & 1u;
        features.mmx = (edx >> 23) & 1u;
        features.cmov = (edx >> 15) & 1u;
        features.fxsr = (edx >> 24) & 1u;
        features.sse = (edx >> 25) & 1u;
        features.sse2 = (edx >> 26) & 1u;
        const bool osxsave = (ecx >> 27) & 1u;
        features.avx = osxsave && ((ecx >> 28) & 1u) && systemSavesAvxState();
    }
    if (features.avx && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        features.avx2 = (ebx >> 5) & 1u;
#endif
    return features;
}

bool scalarOnlyRequested(const char* value)
{
    return value != nullptr && std::strcmp(value, "1") == 0;
}

CpuFeatures usableCpuFeatures()
{
    static const CpuFeatures usable = [] {
        CpuFeatures features = queryCpuFeatures();
        if (scalarOnlyRequested(std::getenv("VEMAR_SCALAR_ONLY")))
            features.sse = features.sse2 = features.avx = features.avx2 = false;
        return features;
    }();
    return usable;
}

} // namespace Vemar::Platform
