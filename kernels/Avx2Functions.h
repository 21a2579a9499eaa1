#pragma once

// Where the compiler builds single functions for AVX2 beside the SSE2 baseline: defines
// VEMAR_KERNELS_AVX2, the mark VEMAR_AVX2_FUNCTION for those functions, and declares the AVX2
// intrinsics. Only the functions marked so use AVX2 instructions; they run only where
// avx2Available() says so.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEMAR_KERNELS_AVX2 1
#define VEMAR_AVX2_FUNCTION __attribute__((target("avx2")))
#include <immintrin.h>
#endif
