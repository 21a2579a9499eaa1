// A thread of the plug-in's that a Qt timer starts and joins inside a talk with Tessaly that the
// peer answers late, through the real Tendril: the talk or cancel test the thread makes is held
// after the talk under way, which goes on while the timer waits, and reaches Tessaly with its
// answer (the cancel test reads "go on", as Tessaly said); the talk under way ends with its own
// answer, and the run with its result. Run once more under ThreadSanitizer (Tendril and the
// plug-in built with it).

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
    std::string said; // the helper's answer, from Tessaly
};

void PrintTo(const HelperCase& c, std::ostream* out)
{
    *out << c.action;
}

const HelperCase kHelpers[] = {
    // Nobody asked to cancel: "go on".
    {"helper cancel", "0"},
    {"helper progress", "done"},
    {"helper register", "0"},
    {"helper erase", "0"},
    {"helper filequery", "0 " + kPluginFile},
    // The colour Tessaly picks.
    {"helper picker", "0 10 20 30"},
    {"helper pickcolor", std::to_string(kSPUnimplementedError)},
};

class TalkHelperTest : public Testing::TendrilTest,
                       public ::testing::WithParamInterface<std::tuple<TalkCase, HelperCase>>
{
};

// The talk under way serves the events, the timer waits for its helper, the helper's talk follows
// the talk under way without waiting for the timer.
TEST_P(TalkHelperTest, AHelperThatTheEventsJoinIsAnsweredByTessaly)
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
    // Both talks reached Tessaly.
    const std::string action = helper.action;
    EXPECT_EQ(progressReports, (talk.opening == kMsgProgress ? 1 : 0) + (action == "helper progress" ? 1 : 0));
    EXPECT_EQ(peer.registry.count("vemar.talk"), action == "helper register" ? 1u : 0u);
    EXPECT_EQ(talksAnsweredWithoutTessaly(), 0u) << readFile(logPath());
}

// The talks under way wait alike; two of them: a plain round trip and the picker's.
const TalkCase kTalksUnderWay[] = {kTalks[0], kTalks[5]};

INSTANTIATE_TEST_SUITE_P(TalksAndHelpers, TalkHelperTest,
    ::testing::Combine(::testing::ValuesIn(kTalksUnderWay), ::testing::ValuesIn(kHelpers)), CaseName<HelperCase>);

} // namespace
