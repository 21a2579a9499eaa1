#include "platform/CpuFeatures.h"

#include <gtest/gtest.h>

namespace {

TEST(CpuFeaturesTest, X86_64AlwaysHasSse2)
{
    const auto features = Vemar::Platform::queryCpuFeatures();
    EXPECT_TRUE(features.fpu && features.mmx && features.cmov && features.fxsr && features.sse && features.sse2);
}

#if defined(__x86_64__) && defined(__GNUC__)
TEST(CpuFeaturesTest, AvxAgreesWithTheCompilersOwnDetection)
{
    // The compiler's run-time library also asks the system whether it saves the wide registers:
    // both must come to the same answer, on machines with and without AVX2 alike.
    __builtin_cpu_init();
    const auto features = Vemar::Platform::queryCpuFeatures();
    EXPECT_EQ(features.avx, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(features.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_TRUE(!features.avx2 || features.avx);
}
#endif

} // namespace
