// A slot that runs a long time on the worker thread inside a talk with Tessaly, threads of the
// plug-in's talking beside it, through the real Tendril, Tessaly answering every request 100 ms
// late: a slot that computes for 400 ms, or runs a nested loop for 400 ms as a modal dialog does,
// holds no talk away, and the registry's answer and Tessaly's cancel reach the helpers; a slot whose
// local loop waits for a talking thread (a timer ticking in that loop) has that thread's talks
// refused, each with its procedure's refusal code, and the run ends; a cancel Tessaly says once,
// while talks are refused, is still reported by the next test that reaches it. None of it depends
// on the machine's pace. Run once more under ThreadSanitizer (Tendril and the plug-ins built with
// it). The plug-ins are slow_event_plugins (SlowEventPlugins.cpp).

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

const std::string kRefusedGet = std::to_string(kSPTalkRefusedError);
const std::string kRefusedCancel = std::to_string(int(kCancelTestRefused));
const std::string kRefusedHelper
    = "helper get " + kRefusedGet + " cancel " + kRefusedCancel + "\nticked\nloop ended by the helper\ndone\n";

struct SlowEventCase
{
    const char* entry;
    int32_t talk; // the worker's talk, which Tessaly answers once the slot runs
    uint8_t cancelAnswer;
    bool cancelAnswerOnce;
    std::string report;
    std::size_t reachedTessaly; // requests Tessaly served
    std::size_t refused; // talks the log says were answered without Tessaly
};

void PrintTo(const SlowEventCase& c, std::ostream* out)
{
    *out << c.entry;
}

const SlowEventCase kCases[] = {
    // The worker's progress report and both helpers' talks reach Tessaly, once the slot is done.
    {"ComputingSlot", kMsgProgress, 1, false, "get 0 present\ncancel 1\ndone\n", 3, 0},
    {"ModalLoop", kMsgProgress, 1, false, "get 0 present\ncancel 1\ndone\n", 3, 0},
    // The helper's progress report, registry question and cancel test are refused: only the
    // worker's report reaches Tessaly. Ticks every 20 ms, and every 20 to 240 ms.
    {"TickingLoopWaitsForTalker", kMsgProgress, 0, false, kRefusedHelper, 1, 3},
    {"SlowTickingLoopWaitsForTalker", kMsgProgress, 0, false, kRefusedHelper, 1, 3},
    // The worker's cancel test has Tessaly's one cancel while the helper's is refused; the helper's
    // next test reaches Tessaly, which says "go on" by then, and reports the cancel.
    {"CancelWhileRefused", kMsgCancelTest, 1, true,
        "helper cancel " + kRefusedCancel
            + "\nticked\nloop ended by the helper\nworker cancel 1\nhelper cancel 1\ndone\n",
        2, 1},
};

class SlowEventTalksTest : public Testing::TendrilTest, public ::testing::WithParamInterface<SlowEventCase>
{
};

TEST_P(SlowEventTalksTest, TalksBesideASlowSlotAreRefusedOnlyWhenItWaitsForThem)
{
    const SlowEventCase& c = GetParam();
    const Tessaly::PeerDocument doc = Testing::randomRgb8Document(16, 16, 5);
    LatePeer peer(c.talk, reportPath() + ".fired");
    peer.late = std::chrono::milliseconds(100);
    peer.cancelAnswer = c.cancelAnswer;
    peer.cancelAnswerOnce = c.cancelAnswerOnce;
    // An empty descriptor.
    peer.registry["vemar.present"] = std::vector<uint8_t>(6, 0);
    peer.tendrilOptions.stderrPath = stderrPath();
    const auto result
        = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, VEMAR_SLOW_EVENT_PLUGINS_PATH, c.entry, doc);
    ASSERT_TRUE(result.has_value()) << "no result; the plug-in recorded:\n"
                                    << readFile(reportPath()) << readFile(stderrPath());
    EXPECT_EQ(result->result, 0);
    expectCleanExit(peer.waitTendrilEnd(kExitBound));
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    EXPECT_EQ(readFile(reportPath()), c.report) << readFile(logPath());
    EXPECT_EQ(peer.served().requests, c.reachedTessaly) << readFile(logPath());
    EXPECT_EQ(talksAnsweredWithoutTessaly(), c.refused) << readFile(logPath());
}

INSTANTIATE_TEST_SUITE_P(Slots, SlowEventTalksTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<SlowEventCase>& info) { return std::string(info.param.entry); });

} // namespace
