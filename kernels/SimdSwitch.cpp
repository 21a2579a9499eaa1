#include "kernels/SimdSwitch.h"

#include "platform/CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Vemar::DataStorage {

namespace {

int computeFlag()
{
    return simdFlagFor(detectSse2(), std::getenv("VEMAR_SCALAR_ONLY"));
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
    if (scalarOnlyValue && std::strcmp(scalarOnlyValue, "1") == 0)
        return 0;
    return hardwareSse2 > 0 ? 1 : 0;
}

int detectSse2()
{
    const Platform::CpuFeatures features = Platform::queryCpuFeatures();
    // A processor without leaf 1 reports every feature clear.
    if (!features.fpu || !features.mmx || !features.cmov || !features.fxsr || !features.sse || !features.sse2)
        return 0;
    return 1;
}

int sse2Available()
{
    return flag().load(std::memory_order_relaxed);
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
