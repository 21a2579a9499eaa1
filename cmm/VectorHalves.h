#pragma once

// Whether the processor runs 256-bit vector instructions as two 128-bit halves, which decides how
// the colour engine's AVX2 form arranges its work (see Precalc8AVX2.cpp). A fact CPUID gives, read
// once; any thread may ask.

namespace Vemar::CMM {

// For a processor of this maker (CPUID leaf 0's twelve-character name) and signature (leaf 1's
// EAX: family, model and stepping): AMD family 0x15 (Bulldozer to Excavator), AMD family 0x17
// below model 0x30 (Zen and Zen+) and Hygon family 0x18 (the same core) pair two 128-bit units;
// Zen 2 (family 0x17 from model 0x30) and every later family, and any other maker, run 256-bit
// vectors whole.
bool VectorsRunHalved(const char* vendor, unsigned signature);

// VectorsRunHalved for this processor; false where CPUID is not there.
bool ProcessorRunsVectorsHalved();

} // namespace Vemar::CMM
