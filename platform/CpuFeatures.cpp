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

bool vectorsRunHalved(const char* vendor, unsigned signature)
{
    // The family and model as the makers count them: the extended fields add to the base family
    // 0xF, and extend the model of families 6 and 0xF.
    const unsigned baseFamily = (signature >> 8) & 0xFu;
    const unsigned family = baseFamily == 0xFu ? baseFamily + ((signature >> 20) & 0xFFu) : baseFamily;
    const unsigned model = (baseFamily == 0x6u || baseFamily == 0xFu)
        ? (((signature >> 16) & 0xFu) << 4) | ((signature >> 4) & 0xFu)
        : (signature >> 4) & 0xFu;
    if (std::strcmp(vendor, "AuthenticAMD") == 0)
        return family == 0x15u || family == 0x16u || (family == 0x17u && model < 0x30u);
    if (std::strcmp(vendor, "HygonGenuine") == 0)
        return family == 0x18u;
    if (std::strcmp(vendor, "GenuineIntel") == 0)
        return family == 0x6u && (model == 0xBEu || model == 0xAFu || model == 0xB6u);
    return false;
}

CpuFeatures queryCpuFeatures()
{
    CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    char vendor[13] = {};
    bool halved = false;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        std::memcpy(vendor, &ebx, 4);
        std::memcpy(vendor + 4, &edx, 4);
        std::memcpy(vendor + 8, &ecx, 4);
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        halved = vectorsRunHalved(vendor, eax);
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
    features.vectors256Whole = features.avx && !halved;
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
            features.sse = features.sse2 = features.avx = features.avx2 = features.vectors256Whole = false;
        return features;
    }();
    return usable;
}

} // namespace Vemar::Platform
