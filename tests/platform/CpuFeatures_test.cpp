#include "platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdio>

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

// Which makers and signatures (CPUID leaf 1's EAX, as the processors report it) run 256-bit vectors
// as two halves: the family and model must come from the extended fields as the makers count them,
// and the bound between the first Zen cores and Zen 2 falls at model 0x30.
TEST(CpuFeaturesTest, VectorsRunHalvedByMakerFamilyAndModel)
{
    struct Case
    {
        const char* vendor;
        unsigned signature;
        bool halved;
        const char* what;
    };
    const Case cases[] = {
        {"AuthenticAMD", 0x00800F12u, true, "Zen, EPYC 7001 (family 0x17, model 0x01)"},
        {"AuthenticAMD", 0x00800F82u, true, "Zen+, Pinnacle Ridge (model 0x08)"},
        {"AuthenticAMD", 0x00810F10u, true, "Zen, Raven Ridge (model 0x11)"},
        {"AuthenticAMD", 0x00820FF0u, true, "family 0x17, model 0x2F"},
        {"AuthenticAMD", 0x00830F00u, false, "family 0x17, model 0x30"},
        {"AuthenticAMD", 0x00830F10u, false, "Zen 2, EPYC 7002 (model 0x31)"},
        {"AuthenticAMD", 0x00870F10u, false, "Zen 2, Matisse (model 0x71)"},
        {"AuthenticAMD", 0x00A00F11u, false, "Zen 3, EPYC 7003 (family 0x19)"},
        {"AuthenticAMD", 0x00A10F11u, false, "Zen 4, EPYC 9004 (family 0x19, model 0x11)"},
        {"AuthenticAMD", 0x00B00F21u, false, "Zen 5, EPYC 9005 (family 0x1A)"},
        {"AuthenticAMD", 0x00600F12u, true, "Bulldozer (family 0x15)"},
        {"AuthenticAMD", 0x00660F01u, true, "Excavator (family 0x15, model 0x60)"},
        {"AuthenticAMD", 0x00700F01u, true, "Jaguar (family 0x16)"},
        {"HygonGenuine", 0x00900F01u, true, "Dhyana (family 0x18)"},
        {"GenuineIntel", 0x00050654u, false, "Skylake-SP (family 6, model 0x55)"},
        {"GenuineIntel", 0x000606A6u, false, "Ice Lake-SP (model 0x6A)"},
        {"GenuineIntel", 0x00090672u, false, "Alder Lake, large and small cores (model 0x97)"},
        {"GenuineIntel", 0x000B06E0u, true, "Alder Lake-N (model 0xBE)"},
        {"GenuineIntel", 0x000A06F3u, true, "Sierra Forest (model 0xAF)"},
        {"GenuineIntel", 0x000B0660u, true, "Grand Ridge (model 0xB6)"},
        {"GenuineIntel", 0x00000F29u, false, "Pentium 4 (family 0xF)"},
        {"AuthenticAMD", 0x00020F12u, false, "Athlon 64 (family 0xF, model 0x21)"},
        {"CentaurHauls", 0x00800F12u, false, "another maker with a Zen signature"},
        {"", 0x00800F12u, false, "no maker reported"},
    };
    for (const Case& c : cases) {
        char signature[16];
        std::snprintf(signature, sizeof signature, "0x%08X", c.signature);
        EXPECT_EQ(Vemar::Platform::vectorsRunHalved(c.vendor, c.signature), c.halved)
            << c.vendor << " " << signature << ": " << c.what;
    }
}

TEST(CpuFeaturesTest, WholeWideVectorsOnlyWithAvx)
{
    const auto features = Vemar::Platform::queryCpuFeatures();
    EXPECT_TRUE(!features.vectors256Whole || features.avx);
}

} // namespace
