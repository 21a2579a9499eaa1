// Tendril alone stopped during the filter (kill -STOP of its id) for longer than the 20 s the demo
// gives it to answer, then continued: the demo waits for it as for a paused job, and the run ends
// as an unpaused one does: exit code 0, the result exact, no word of a silent Tendril, nothing left
// behind.

#include "demo/DemoRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using Vemar::Testing::ChildrenOf;
using Vemar::Testing::DemoRun;
using Vemar::Testing::ExchangeLeftovers;
using Vemar::Testing::NoiseImage;
using Vemar::Testing::SamplesNotInverted;

namespace {

// Past the demo's 20 s bound on a wait for Tendril.
constexpr auto kPause = std::chrono::seconds(21);

TEST_F(DemoRun, TendrilStoppedLongerThanTheBoundDuringTheFilterIsNoFailure)
{
    // Large enough that the filter still runs when its first progress report has come.
    const QImage noise = NoiseImage(3000, 2000, 11);
    ASSERT_TRUE(noise.save(QString::fromStdString(path("photo.png"))));
    const std::string result = path("photo-filtered.png");
    const int64_t pid = start(path("photo.png"));
    ASSERT_TRUE(waitForPrinted(pid, "progress ")) << printed();
    const std::vector<int64_t> children = ChildrenOf(pid);
    ASSERT_EQ(children.size(), 1u);
    const pid_t tendril = pid_t(children.front());
    ASSERT_EQ(::kill(tendril, SIGSTOP), 0);
    std::this_thread::sleep_for(kPause);
    ASSERT_EQ(::kill(tendril, SIGCONT), 0);
    EXPECT_EQ(finish(pid), 0) << printed();
    const std::string output = printed();
    EXPECT_EQ(output.find("gave no answer"), std::string::npos) << output;
    EXPECT_NE(output.find("Tendril ended with exit code 0"), std::string::npos) << output;
    EXPECT_EQ(SamplesNotInverted(noise, result), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"photo-filtered.png", "photo.png"}));
    EXPECT_TRUE(ExchangeLeftovers(pid).empty());
}

} // namespace
