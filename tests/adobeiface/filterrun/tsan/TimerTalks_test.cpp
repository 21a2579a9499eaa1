// Plug-ins built on Qt whose events run beside their threads' talks with Tessaly, through the real
// Tendril, Tessaly answering each progress report late (as a busy Tessaly does): a timer on the
// worker that counts or runs a short nested loop, a QThread of the plug-in's with its own timer, a
// plain thread registering a descriptor while the worker's timer ticks, events that wait for a
// talking thread (a timer that joins it, a tick that starts one and joins it), a thread's blocking
// calls to the worker: every talk waits for those asked before it, reaches Tessaly, and the run
// ends with its result. Run once more under ThreadSanitizer (Tendril and the plug-ins built with
// it).

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement

// A peer that answers every progress report 100 ms late, long past Tendril's first wait slice of
// 50 ms, so that the talk under way serves its thread's events meanwhile. Once the first one has
// arrived it leaves the file that the plug-in's registration waits for.
class LateProgressPeer final : public TessalyPeer
{
public:
    explicit LateProgressPeer(std::string askedPath)
        : askedPath_(std::move(askedPath))
    {
        std::remove(askedPath_.c_str());
    }
    ~LateProgressPeer() override { std::remove(askedPath_.c_str()); }

protected:
    void requestServed(int32_t code) override
    {
        if (code != kMsgProgress)
            return;
        if (!asked_) {
            asked_ = true;
            if (FILE* file = std::fopen(askedPath_.c_str(), "w"))
                std::fclose(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

private:
    std::string askedPath_;
    bool asked_ = false;
};

struct TimerCase
{
    const char* entry;
};

void PrintTo(const TimerCase& c, std::ostream* out)
{
    *out << c.entry;
}

const TimerCase kCases[] = {
    {"TimerCounts"},
    {"TimerNestedLoop"},
    {"ThreadTimer"},
    {"TimerBesideRegistration"},
    // Its slot is served in the worker's talks and returns at once.
    {"BlockingCallFromHelper"},
    // Events that wait for a talking thread.
    {"TimerJoinsHelper"},
    {"TickJoinsTalker"},
};

class TimerTalksTest : public Testing::TendrilTest, public ::testing::WithParamInterface<TimerCase>
{
};

TEST_P(TimerTalksTest, EachTalkReachesTessalyAndTheRunEnds)
{
    const TimerCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    if (std::string(c.entry) == "BlockingCallFromHelper")
        GTEST_SKIP() << "Qt, built without ThreadSanitizer, hands the blocking call's event from the helper to the "
                        "worker under its own locks, which ThreadSanitizer cannot see: it takes the event's deletion "
                        "on the worker for a race. The run without it covers this case.";
#endif
    const PeerDocument doc = Testing::randomRgb8Document(16, 16, 5);
    LateProgressPeer peer(reportPath() + ".asked");
    peer.tendrilOptions.stderrPath = stderrPath();
    const auto result
        = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, VEMAR_TIMER_TALK_PLUGINS_PATH, c.entry, doc);
    ASSERT_TRUE(result.has_value()) << "no result; the plug-in recorded:\n"
                                    << readFile(reportPath()) << readFile(stderrPath());
    EXPECT_EQ(result->result, 0);
    expectCleanExit(peer.waitTendrilEnd(kExitBound));
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());

    const std::string report = readFile(reportPath());
    std::smatch found;
    ASSERT_TRUE(std::regex_match(report, found,
        std::regex("(register (-?\\d+)\n)?talks: progress (\\d+) cancel (\\d+) register (\\d+)\nticks (\\d+)\ndone\n")))
        << report;
    const std::size_t progress = std::stoul(found[3].str());
    const std::size_t cancel = std::stoul(found[4].str());
    const std::size_t registrations = std::stoul(found[5].str());
    EXPECT_GT(std::stoul(found[6].str()), 0u) << "the timer never ticked";
    const auto& served = peer.served();
    const std::size_t made = progress + cancel + registrations;
    EXPECT_EQ(served.progressReports, progress) << readFile(logPath());
    EXPECT_EQ(served.cancelTests, cancel) << readFile(logPath());
    EXPECT_EQ(served.requests, made) << readFile(logPath());
    EXPECT_EQ(talksAnsweredWithoutTessaly(), 0u) << readFile(logPath());
    if (registrations != 0) {
        EXPECT_EQ(found[2].str(), "0");
        EXPECT_EQ(peer.registry.count("vemar.kept"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(PluginEvents, TimerTalksTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.entry); });

} // namespace
