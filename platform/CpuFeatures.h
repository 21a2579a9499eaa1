#pragma once

// What the processor offers, as reported by CPUID leaf 1. The tile kernels decide once from this
// whether their SSE2 paths may run.

namespace Vemar::Platform {

struct CpuFeatures
{
    bool fpu = false;
    bool mmx = false;
    bool cmov = false;
    bool fxsr = false;
    bool sse = false;
    bool sse2 = false;
};

// Queries the processor on every call; callers cache what they need.
CpuFeatures queryCpuFeatures();

} // namespace Vemar::Platform
