// VEMAR_SCALAR_ONLY=1 turns every SIMD path of the process off: the tile kernels' and row
// converters' switch (and with it the pixel interleavers' AVX2 twins), the colour engine's SSE2
// and AVX2 forms and the colour bridge's Lab pack all take their answer from the platform's usable
// features, which read the variable once. Each check
// runs in a fresh process started with the variable set, so nothing has read it before.

#include "cmm/Precalc8.h"
#include "colorbridge/EngineRun8.h"
#include "kernels/SimdSwitch.h"
#include "platform/CpuFeatures.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Vemar;

namespace {

class ScalarOnlyTest : public ::testing::Test
{
protected:
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }

private:
    const Testing::SavedVariable scalarOnly_{"VEMAR_SCALAR_ONLY"};
};

// Exits with 0 when every path agrees with what the processor offers once `simd` is allowed.
[[noreturn]] void checkPaths(bool simd)
{
    const Platform::CpuFeatures hardware = Platform::queryCpuFeatures();
    const Platform::CpuFeatures usable = Platform::usableCpuFeatures();
    bool ok = usable.sse == (simd && hardware.sse) && usable.sse2 == (simd && hardware.sse2)
        && usable.avx == (simd && hardware.avx) && usable.avx2 == (simd && hardware.avx2);
    ok = ok && DataStorage::sse2Available() == (simd ? DataStorage::detectSse2() : 0);
    ok = ok && DataStorage::redetectSse2() == (simd ? DataStorage::detectSse2() : 0);
    ok = ok && DataStorage::avx2Available() == (simd && hardware.avx2);
#if defined(__SSE2__)
    ok = ok && CMM::CMMUsesSSE2() == (simd && hardware.sse2);
    ok = ok && DataStorage::Detail::LabPackUsesSse2() == (simd && hardware.sse2);
#endif
    const CMM::cPrecalc8::Form form = CMM::CMMForm();
    if (!simd || !CMM::CMMUsesSSE2())
        ok = ok && form == CMM::cPrecalc8::Form::Scalar;
    else
        ok = ok
            && form
                == (!hardware.avx2                 ? CMM::cPrecalc8::Form::SSE2
                        : hardware.vectors256Whole ? CMM::cPrecalc8::Form::AVX2
                                                   : CMM::cPrecalc8::Form::AVX2Halves);
    std::exit(ok ? 0 : 1);
}

TEST_F(ScalarOnlyTest, OneTurnsEverySimdPathOff)
{
    setenv("VEMAR_SCALAR_ONLY", "1", 1);
    EXPECT_EXIT(checkPaths(false), ::testing::ExitedWithCode(0), "");
}

TEST_F(ScalarOnlyTest, AnyOtherValueLeavesThePathsTheProcessorOffers)
{
    for (const char* value : {"0", "", "yes"}) {
        SCOPED_TRACE(value);
        setenv("VEMAR_SCALAR_ONLY", value, 1);
        EXPECT_EXIT(checkPaths(true), ::testing::ExitedWithCode(0), "");
    }
    unsetenv("VEMAR_SCALAR_ONLY");
    EXPECT_EXIT(checkPaths(true), ::testing::ExitedWithCode(0), "");
}

TEST(ScalarOnlyValue, OnlyOneAsksForIt)
{
    EXPECT_TRUE(Platform::scalarOnlyRequested("1"));
    for (const char* value : {"0", "", "yes", "10", " 1"})
        EXPECT_FALSE(Platform::scalarOnlyRequested(value)) << value;
    EXPECT_FALSE(Platform::scalarOnlyRequested(nullptr));
}

} // namespace
