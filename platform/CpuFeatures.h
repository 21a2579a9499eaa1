#pragma once

// What the processor offers, as reported by CPUID leaves 1 and 7, and what of it the SIMD code of
// this process may use. Every SIMD path (the tile kernels and row converters, the colour engine's
// SSE2 and AVX2 forms, the colour bridge's Lab pack) decides once from usableCpuFeatures() whether
// it may run, so the environment variable VEMAR_SCALAR_ONLY=1 turns them all off in one place.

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

// Whether a value of VEMAR_SCALAR_ONLY asks for the scalar paths only: "1" does; any other value,
// or none (null), does not.
bool scalarOnlyRequested(const char* value);

// queryCpuFeatures() with the vector extensions (SSE, SSE2, AVX, AVX2) cleared when
// VEMAR_SCALAR_ONLY=1. The variable is read here only, on the first call (thread-safe); the answer
// then stays for the life of the process.
CpuFeatures usableCpuFeatures();

} // namespace Vemar::Platform
