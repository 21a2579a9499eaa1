#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Vemar::Platform {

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
    }
#endif
    return features;
}

} // namespace Vemar::Platform
