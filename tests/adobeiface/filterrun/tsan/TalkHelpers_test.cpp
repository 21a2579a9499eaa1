// A thread of the plug-in's that a Qt timer starts and joins inside a talk with Tessaly that the
// peer answers late, through the real Tendril: the talk or cancel test the thread makes cannot wait
// for the talk under way, which waits for the timer, and is refused with its procedure's refusal
// code once the timer has held the worker past its bound; the talk under way ends with its answer,
// and the run with its result. Run once more under ThreadSanitizer (Tendril and the plug-in built
// with it).

#include "TalkEventRuns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::TalkEventRuns;

namespace {

struct HelperCase
{
    const char* action; // VEMAR_PROBE_ACTION: what the timer's helper thread calls
    std::string said; // the helper's answer: its procedure's refusal, without Tessaly
};

void PrintTo(const HelperCase& c, std::ostream* out)
{
    *out << c.action;
}

const HelperCase kHelpers[] = {
    // Nobody asked to cancel: neither "go on" nor "cancel".
    {"helper cancel", std::to_string(int(kCancelTestRefused))},
    // Dropped.
    {"helper progress", "done"},
    // The suites' refusal, and the colour services' with the colour left as it was.
    {"helper register", std::to_string(kSPTalkRefusedError)},
    {"helper erase", std::to_string(kSPTalkRefusedError)},
    {"helper filequery", std::to_string(kSPTalkRefusedError) + " "},
    {"helper picker", std::to_string(kResultTalkRefused) + " 1 2 3"},
    {"helper pickcolor", std::to_string(kSPTalkRefusedError)},
};

class TalkHelperTest : public Testing::TendrilTest,
                       public ::testing::WithParamInterface<std::tuple<TalkCase, HelperCase>>
{
};

// The talk under way serves the events, the timer waits for its helper, the helper's talk must not
// wait for the talk under way.
TEST_P(TalkHelperTest, AHelperThatTheEventsJoinIsAnsweredWithoutWaitingForTheTalk)
{
    const TalkCase& talk = std::get<0>(GetParam());
    const HelperCase& helper = std::get<1>(GetParam());
    setenv("VEMAR_PROBE_ACTION", helper.action, 1);
    const Tessaly::PeerDocument doc = Testing::randomRgb8Document(16, 16, 5);
    LatePeer peer(talk.opening, reportPath() + ".fired");
    peer.tendrilOptions.stderrPath = stderrPath();
    peer.pluginFile.assign(kPluginFile.begin(), kPluginFile.end());
    int progressReports = 0;
    const auto result = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, VEMAR_TALK_EVENT_PLUGINS_PATH,
        talk.entry, doc, nullptr, 0, [&](int32_t, int32_t) { ++progressReports; });
    ASSERT_TRUE(result.has_value()) << "no result; the plug-in recorded:\n"
                                    << readFile(reportPath()) << readFile(stderrPath());
    EXPECT_EQ(result->result, 0);
    expectCleanExit(peer.waitTendrilEnd(kExitBound));
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    EXPECT_EQ(readFile(reportPath()), "event " + helper.said + "\ntalk " + talk.said + "\ndone\n");
    // Only the talk under way reached Tessaly.
    EXPECT_EQ(progressReports, talk.opening == kMsgProgress ? 1 : 0);
    EXPECT_EQ(peer.registry.count("vemar.talk"), talk.opening == kMsgRegistryStore ? 1u : 0u);
}

// The talks under way wait alike; two of them: a plain round trip and the picker's.
const TalkCase kTalksUnderWay[] = {kTalks[0], kTalks[5]};

INSTANTIATE_TEST_SUITE_P(TalksAndHelpers, TalkHelperTest,
    ::testing::Combine(::testing::ValuesIn(kTalksUnderWay), ::testing::ValuesIn(kHelpers)), CaseName<HelperCase>);

} // namespace
