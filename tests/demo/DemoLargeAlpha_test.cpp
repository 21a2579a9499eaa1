// A large image of one value with an alpha channel: Tendril's peak resident size is looked at while
// the demo runs it, beside that of the same image without the alpha.

#include "demo/OneValueImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

using namespace Vemar::Testing::DemoImages;

namespace {

using DemoLargeAlpha = Vemar::Testing::DemoInMemoryGroup;

// An alpha channel goes to Tendril as the document's transparency, received into its tiles as the
// gray channel is: one of zeros costs Tendril about what the gray of zeros does (the plug-in's
// buffers carry the transparency beside the gray), not a plane held whole (244 MiB here, well past the bound). Tendril's
// peak resident size is looked at while the demo runs it, with the sanitizer's holding kept small
// (DemoInMemoryGroup).
TEST_F(DemoLargeAlpha, AnAlphaOfOneValueCostsTendrilWhatTheGrayDoes)
{
    constexpr int kSide = 16000;
    constexpr int64_t kAlphaBound = int64_t(128) << 20;
    int64_t grayPeak = 0;
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "gray and alpha" : "gray");
        const std::string input = path(alpha ? "zeros-alpha.png" : "zeros.png");
        ASSERT_TRUE(WriteBytes(input, zerosPng(kSide, kSide, false, alpha)));
        const int64_t pid = start(input);
        int64_t peak = 0;
        std::optional<int> code;
        while (!(code = Vemar::Platform::waitForExit(pid, 5)))
            for (const int64_t tendril : Vemar::Testing::ChildrenOf(pid))
                peak = std::max(peak, Vemar::Platform::processPeakResidentBytes(tendril).value_or(0));
        const std::string output = printed();
        ASSERT_EQ(code, 0) << output;
        EXPECT_NE(output.find(alpha ? "gray with alpha" : "PNG, gray, 8 bits a sample"), std::string::npos) << output;
        ASSERT_GT(peak, 0);
        std::printf("%s: Tendril's peak resident size was %lld MiB\n", alpha ? "gray and alpha" : "gray",
            static_cast<long long>(peak >> 20));
        if (alpha)
            EXPECT_LT(peak, grayPeak + kAlphaBound) << "Tendril's peak resident size with the alpha";
        else
            grayPeak = peak;
        std::remove(path(alpha ? "zeros-alpha-filtered.png" : "zeros-filtered.png").c_str());
        std::remove(input.c_str());
    }
}

} // namespace
