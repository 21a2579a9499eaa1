// The colour table of the ColorSpace suite, used from several plug-in threads at once: each thread's
// colours keep their own components, and the ids stay apart. Run again under ThreadSanitizer by the
// test script.

#include "adobeiface/colorservices/ColorSpaceSuite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;

namespace {

TEST(ColorTableTest, ThreadsShareTheTableWithoutMixingColours)
{
    const auto& suite = *static_cast<const ColorSpaceSuiteRecord*>(GetColorSpaceSuite());
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ColorID id = 0;
                if (suite.Make(&id) != 0) {
                    ++wrong;
                    continue;
                }
                const auto mark = uint8_t(t * 50 + i % 50);
                uint8_t c[4] = {};
                int16_t space = -9;
                if (suite.StuffComponents(id, kColorSpaceCMYK, mark, uint8_t(t), 3, 4) != 0
                    || suite.ExtractComponents(id, kColorSpaceCMYK, &c[0], &c[1], &c[2], &c[3]) != 0
                    || c[0] != mark || c[1] != uint8_t(t) || suite.GetNativeSpace(id, &space) != 0
                    || space != kColorSpaceCMYK)
                    ++wrong;
                if (suite.Delete(id) != 0 || suite.GetNativeSpace(id, &space) != kSPBadParameterError)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
