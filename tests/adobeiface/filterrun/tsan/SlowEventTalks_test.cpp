// Events that hold the worker thread a long time inside a talk with Tessaly, threads of the
// plug-in's talking beside them, through the real Tendril, Tessaly answering every request 100 ms
// late: a slot that computes or runs a nested loop for 2.5 s, one that computes while the process
// is stopped for 3 s, 150 pending events of 20 ms, a slot that waits on a lock for a thread that
// computes (also beside two busy loops on its processor), a slot whose local loop waits for a
// talking thread (a timer ticking in that loop, also a modal wait whose helper tests for cancel 30
// times): every helper's talk reaches Tessaly and has its answer, none is answered without it, no
// cancel is lost or invented, and the run ends with its result. None of it depends on the
// machine's pace. Run once more under ThreadSanitizer (Tendril and the plug-ins built with it).
// The plug-ins are slow_event_plugins (SlowEventPlugins.cpp).

#include "TalkEventRuns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::TalkEventRuns;

namespace {

const std::string kHelpersAnswered = "get 0 present\ncancel 1\ndone\n";

struct SlowEventCase
{
    const char* entry;
    int32_t talk; // the worker's talk, which Tessaly answers once the slot runs
    uint8_t cancelAnswer;
    bool cancelAnswerOnce;
    std::chrono::milliseconds stopFor; // Tendril stopped so long as the slot runs
    std::string report;
    std::size_t reachedTessaly; // requests Tessaly served
};

void PrintTo(const SlowEventCase& c, std::ostream* out)
{
    *out << c.entry;
}

using std::chrono::milliseconds;

const SlowEventCase kCases[] = {
    // The worker's progress report and both helpers' talks reach Tessaly, while the slot holds the
    // worker or after.
    {"ComputingSlot", kMsgProgress, 1, false, milliseconds(0), kHelpersAnswered, 3},
    {"ModalLoop", kMsgProgress, 1, false, milliseconds(0), kHelpersAnswered, 3},
    {"StoppedSlot", kMsgProgress, 1, false, milliseconds(3000), kHelpersAnswered, 3},
    {"ManyShortEvents", kMsgProgress, 1, false, milliseconds(0), "get 0 present\ncancel 1\nevents 150\ndone\n", 3},
    {"LockWaitSlot", kMsgProgress, 1, false, milliseconds(0), kHelpersAnswered, 3},
    {"LockWaitBesideBusyLoops", kMsgProgress, 1, false, milliseconds(0), kHelpersAnswered, 3},
    // The helper's progress report, registry question and cancel test reach Tessaly while the
    // slot's loop waits for it. Ticks every 20 ms, and every 20 to 240 ms.
    {"TickingLoopWaitsForTalker", kMsgProgress, 0, false, milliseconds(0),
        "helper get 0 cancel 0\nticked\nloop ended by the helper\ndone\n", 4},
    {"SlowTickingLoopWaitsForTalker", kMsgProgress, 0, false, milliseconds(0),
        "helper get 0 cancel 0\nticked\nloop ended by the helper\ndone\n", 4},
    // Every one of the helper's 30 cancel tests is answered "go on": the run is not cancelled.
    {"HeartbeatModalWaitsForTalker", kMsgProgress, 0, false, milliseconds(0),
        "helper tests 30\nticked\nloop ended by the helper\ndone\n", 31},
    // Tessaly says "cancel" once, to the worker's test, which comes first; the helper's tests
    // reach Tessaly, which says "go on" by then, and report the cancel.
    {"CancelWhileLooping", kMsgCancelTest, 1, true, milliseconds(0),
        "helper cancel 1\nticked\nloop ended by the helper\nworker cancel 1\nhelper cancel 1\ndone\n", 3},
};

class SlowEventTalksTest : public Testing::TendrilTest, public ::testing::WithParamInterface<SlowEventCase>
{
};

TEST_P(SlowEventTalksTest, TalksBesideEventsThatHoldTheWorkerReachTessaly)
{
    const SlowEventCase& c = GetParam();
    const Tessaly::PeerDocument doc = Testing::randomRgb8Document(16, 16, 5);
    LatePeer peer(c.talk, reportPath() + ".fired");
    peer.late = std::chrono::milliseconds(100);
    peer.cancelAnswer = c.cancelAnswer;
    peer.cancelAnswerOnce = c.cancelAnswerOnce;
    peer.stopFor = c.stopFor;
    // An empty descriptor.
    peer.registry["vemar.present"] = std::vector<uint8_t>(6, 0);
    peer.tendrilOptions.stderrPath = stderrPath();
    const auto result
        = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, VEMAR_SLOW_EVENT_PLUGINS_PATH, c.entry, doc);
    ASSERT_TRUE(result.has_value()) << NoResult(peer, reportPath(), stderrPath(), logPath());
    EXPECT_EQ(result->result, 0);
    expectCleanExit(peer.waitTendrilEnd(kExitBound));
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    EXPECT_EQ(readFile(reportPath()), c.report) << readFile(logPath());
    EXPECT_EQ(peer.served().requests, c.reachedTessaly) << readFile(logPath());
    EXPECT_EQ(talksAnsweredWithoutTessaly(), 0u) << readFile(logPath());
}

INSTANTIATE_TEST_SUITE_P(Slots, SlowEventTalksTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<SlowEventCase>& info) { return std::string(info.param.entry); });

} // namespace
