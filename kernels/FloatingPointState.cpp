#include "kernels/FloatingPointState.h"

#include <xmmintrin.h>

#include <cfenv>

namespace Vemar::DataStorage {

namespace {

// Bits 0-5 of MXCSR are the sticky exception flags; they say what happened, not how to compute.
constexpr uint32_t MxcsrFlagBits = 0x3F;

} // namespace

void restoreDefaultFloatingPointState()
{
    // The standard reset covers the x87 unit as well (rounding, precision, masks); MXCSR is then
    // set explicitly, since flush-to-zero and denormals-are-zero lie outside what the standard
    // environment names.
    std::fesetenv(FE_DFL_ENV);
    _mm_setcsr(DefaultMxcsr);
}

bool hasDefaultFloatingPointState()
{
    return (_mm_getcsr() & ~MxcsrFlagBits) == DefaultMxcsr;
}

} // namespace Vemar::DataStorage
