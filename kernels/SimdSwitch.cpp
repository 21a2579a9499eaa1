#include "kernels/SimdSwitch.h"

#include "platform/CpuFeatures.h"

#include <atomic>

namespace Vemar::DataStorage {

namespace {

// SSE2 with its prerequisites.
int sse2In(const Platform::CpuFeatures& features)
{
    // A processor without leaf 1 reports every feature clear.
    return features.fpu && features.mmx && features.cmov && features.fxsr && features.sse && features.sse2 ? 1 : 0;
}

int computeFlag()
{
    return sse2In(Platform::usableCpuFeatures());
}

// Function-local so that the first call from any thread, even during static initialisation of
// another file, computes it exactly once; atomic because setSse2Available may change it later.
std::atomic<int>& flag()
{
    static std::atomic<int> value{computeFlag()};
    return value;
}

} // namespace

int simdFlagFor(int hardwareSse2, const char* scalarOnlyValue)
{
    if (Platform::scalarOnlyRequested(scalarOnlyValue))
        return 0;
    return hardwareSse2 > 0 ? 1 : 0;
}

int detectSse2()
{
    return sse2In(Platform::queryCpuFeatures());
}

int sse2Available()
{
    return flag().load(std::memory_order_relaxed);
}

bool avx2Available()
{
    static const bool avx2 = Platform::usableCpuFeatures().avx2;
    return avx2 && sse2Available() >= 1;
}

void setSse2Available(int value)
{
    flag().store(value, std::memory_order_relaxed);
}

int redetectSse2()
{
    std::atomic<int>& value = flag();
    const int detected = computeFlag();
    value.store(detected, std::memory_order_relaxed);
    return detected;
}

} // namespace Vemar::DataStorage
