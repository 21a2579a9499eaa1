#pragma once

#include <cstdint>

// The process-wide switch that says whether SSE2 code may run at all. Every caller of a tile
// kernel entry or a row converter asks it first and runs its own scalar loop when it answers 0.
//
// The flag is worked out on first use (thread-safe; concurrent first callers wait for the one
// computation) from the platform's usable processor features, and then stays as it is for the life
// of the process. Setting the environment variable VEMAR_SCALAR_ONLY=1 forces it to 0 (the
// platform reads it), so tests and benchmarks can run every scalar path on any processor.

namespace Vemar::DataStorage {

// 1 when SSE2 code may run, 0 when not. Callers treat any value above 0 as permission.
int sse2Available();

// 1 when the processor reports FPU, MMX, CMOV, FXSR, SSE and SSE2, else 0. Ignores the
// environment and changes nothing.
int detectSse2();

// Whether AVX2 twins may run: SSE2 code may (sse2Available()) and the processor and system offer
// AVX2. The processor's answer is read once; the SSE2 switch is asked on every call.
bool avx2Available();

// Overrides the flag for the rest of the process (or until the next override).
void setSse2Available(int value);

// Works the flag out again (the usable features, VEMAR_SCALAR_ONLY as read on first use) and
// returns the new value.
int redetectSse2();

// The flag that a processor with or without SSE2 gets under the given value of
// VEMAR_SCALAR_ONLY (null when the variable is not set).
int simdFlagFor(int hardwareSse2, const char* scalarOnlyValue);

} // namespace Vemar::DataStorage
