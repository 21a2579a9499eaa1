#pragma once

// What the processor offers, as reported by CPUID leaves 0, 1 and 7, and what of it the SIMD code of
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
    // Whether the processor has AVX and runs its 256-bit instructions whole, as one operation a
    // vector. Cores whose vector units are 128 bits wide run each as two halves, so that a 256-bit
    // form of a loop gains nothing over its 128-bit form there (see vectorsRunHalved).
    bool vectors256Whole = false;
};

// Whether a processor of this maker (CPUID leaf 0's twelve-character name) and signature (leaf 1's
// EAX: family, model and stepping) runs 256-bit vector instructions as two 128-bit halves:
// - AMD family 0x15 (Bulldozer to Excavator) and 0x16 (Jaguar, Puma), which pair two 128-bit units;
// - AMD family 0x17 below model 0x30 (Zen and Zen+: Naples, Summit and Pinnacle Ridge, Raven Ridge,
//   Picasso, Dali) and Hygon family 0x18 (Dhyana, the same core); Zen 2 (family 0x17 from model
//   0x30) and every later family run them whole;
// - Intel's small cores sold on their own with AVX2 (family 6: Alder Lake-N, model 0xBE; Sierra
//   Forest, 0xAF; Grand Ridge, 0xB6). Parts that mix small and large cores are taken as their large
//   cores, which run them whole, since a thread may run on either.
// Any other maker or model is taken to run them whole.
bool vectorsRunHalved(const char* vendor, unsigned signature);

// Queries the processor on every call; callers cache what they need.
CpuFeatures queryCpuFeatures();

// Whether a value of VEMAR_SCALAR_ONLY asks for the scalar paths only: "1" does; any other value,
// or none (null), does not.
bool scalarOnlyRequested(const char* value);

// queryCpuFeatures() with the vector extensions (SSE, SSE2, AVX, AVX2, whole 256-bit vectors)
// cleared when VEMAR_SCALAR_ONLY=1. The variable is read here only, on the first call
// (thread-safe); the answer then stays for the life of the process.
CpuFeatures usableCpuFeatures();

} // namespace Vemar::Platform
