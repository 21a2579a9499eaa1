// The demo's progress line: a change of the percentage is printed at most once every MinInterval,
// 100% when it comes, and a change held back by finish; the filter's calls come from the exchange
// with Tendril, which waits for each write to the terminal.

#include "tools/demo/image/ProgressLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using Vemar::Demo::ProgressLine;

namespace {

using Clock = std::chrono::steady_clock;

// The states printed, each as the text after its carriage return.
std::vector<std::string> statesOf(const std::string& printed)
{
    std::vector<std::string> states;
    std::size_t at = printed.find('\r');
    while (at != std::string::npos) {
        const std::size_t next = printed.find('\r', at + 1);
        states.push_back(printed.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    return states;
}

TEST(ProgressLine, ABurstOfChangesPrintsAFewLinesAndTheLastState)
{
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    {
        ProgressLine line("filter", "rows");
        for (int64_t done = 0; done <= 1000; ++done)
            line.update(done, 1000);
    }
    const auto elapsed = Clock::now() - start;
    const std::vector<std::string> states = statesOf(testing::internal::GetCapturedStdout());
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "  filter   0% (0 of 1000 rows)");
    EXPECT_EQ(states.back(), "  filter 100% (1000 of 1000 rows)\n");
    // The first, one for each interval that passed, and 100%.
    const auto intervals = int64_t(elapsed / ProgressLine::MinInterval);
    EXPECT_LE(int64_t(states.size()), intervals + 2) << "printed at every change of the percentage";
}

// A burst that stops short of 100%: the change held back last is what the line shows at the end.
TEST(ProgressLine, TheLastChangeHeldBackIsPrintedAtTheEnd)
{
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    {
        ProgressLine line("writing", "");
        for (int64_t done = 0; done <= 57; ++done)
            line.update(done, 100);
        line.finish();
    }
    const auto elapsed = Clock::now() - start;
    const std::vector<std::string> states = statesOf(testing::internal::GetCapturedStdout());
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "  writing  57%\n");
    const auto intervals = int64_t(elapsed / ProgressLine::MinInterval);
    EXPECT_LE(int64_t(states.size()), intervals + 2) << "printed at every change of the percentage";
}

} // namespace
