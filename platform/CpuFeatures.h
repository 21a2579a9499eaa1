#pragma once

// What the processor offers, as reported by CPUID leaves 1 and 7. The tile kernels and the colour
// engine decide once from this whether their SSE2 and AVX2 paths may run.

namespace Vemar::Platform {

struct CpuFeatures
{
    bool fpu = false;
    bool mmx = false;
    bool cmov = false;
    bool fxsr = false;
    bool sse = false;
    bool sse2 = false;
    // AVX and AVX2 count only when the operating system also saves the 256-bit registers across
    // task switches: a processor that has them under a system that does not cannot use them.
    bool avx = false;
    bool avx2 = false;
};

// Queries the processor on every call; callers cache what they need.
CpuFeatures queryCpuFeatures();

} // namespace Vemar::Platform
