// Plug-in code run by the events a talk with Tessaly serves while it waits for the answer, through
// the real Tendril: a plug-in's Qt timer fires on the worker thread inside each talk that reaches
// Tessaly (the colour picker, PickColor, the registry's Register and Erase, the file query,
// progress), which the peer answers late so that Tendril waits past its first slice and serves its
// events. Whatever the timer calls (a locked procedure, the cancel test) ends with its answer, the
// talk with its own, and the run with its result. So does a talk or cancel test made by a thread of
// the plug-in's that the timer joins: it cannot wait for the talk under way, which waits for the
// timer, and is answered as a talk made in the events themselves. Run once more under
// ThreadSanitizer (Tendril and the plug-in built with it).

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement
const std::string kPluginFile = "/plug-ins/talk-events.8bf";

// A peer that answers the opening request of the talk late: long past Tendril's first wait slice
// of 50 ms, so Tendril serves its events meanwhile.
class LatePeer final : public TessalyPeer
{
public:
    LatePeer(int32_t lateCode, std::string firedPath)
        : lateCode_(lateCode)
        , firedPath_(std::move(firedPath))
    { }

protected:
    // The late request is answered once the plug-in's timer has fired, however busy the machine.
    void requestServed(int32_t code) override
    {
        if (code != lateCode_)
            return;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::access(firedPath_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    int32_t lateCode_;
    std::string firedPath_;
};

struct TalkCase
{
    const char* entry;
    int32_t opening; // the talk's first request to Tessaly
    std::string said; // the plug-in's "talk" line after "talk "
};

struct EventCase
{
    const char* action; // VEMAR_PROBE_ACTION: what the timer calls
    uint8_t cancelAnswer; // what the peer answers a cancel test
    std::string lines; // the report's lines before the "talk" line
};

void PrintTo(const TalkCase& c, std::ostream* out)
{
    *out << c.entry;
}
void PrintTo(const EventCase& c, std::ostream* out)
{
    *out << c.action;
}

const TalkCase kTalks[] = {
    {"TalkPicker", kMsgPickColor, "0 10 20 30"},
    {"TalkPickColor", kMsgPickColor, std::to_string(kSPUnimplementedError)},
    {"TalkRegister", kMsgRegistryStore, "0"},
    {"TalkErase", kMsgRegistryErase, "0"},
    {"TalkFileQuery", kMsgPluginFile, "0 " + kPluginFile},
    {"TalkProgress", kMsgProgress, "done"},
};

const EventCase kEvents[] = {
    {"handle", 0, "event 0\n"},
    {"suite", 0, "event 0\n"},
    {"colour", 0, "event 0\n"},
    {"descriptor", 0, "event 0\n"},
    // Nobody asked to cancel: the run goes on.
    {"cancel", 0, "event 0\n"},
    // Tessaly asked to cancel: the timer's test says so too.
    {"cancel after", 1, "asked 1\nevent 1\n"},
};

struct HelperCase
{
    const char* action; // VEMAR_PROBE_ACTION: what the timer's helper thread calls
    std::string said; // the helper's answer: as a talk made in the events, without Tessaly
};

void PrintTo(const HelperCase& c, std::ostream* out)
{
    *out << c.action;
}

const HelperCase kHelpers[] = {
    // Nobody asked to cancel: the answer Tessaly last gave (none yet).
    {"helper cancel", "0"},
    // Dropped.
    {"helper progress", "done"},
    // As after the run: the registry and the file query fail, choosing a colour is refused with
    // the colour left as it was, picking one is not implemented.
    {"helper register", std::to_string(kResultFailure)},
    {"helper erase", std::to_string(kResultFailure)},
    {"helper filequery", std::to_string(kResultFailure) + " "},
    {"helper picker", std::to_string(kResultParamErr) + " 1 2 3"},
    {"helper pickcolor", std::to_string(kSPUnimplementedError)},
};

class TalkEventsTest : public Testing::TendrilTest,
                       public ::testing::WithParamInterface<std::tuple<TalkCase, EventCase>>
{
};

TEST_P(TalkEventsTest, AnEventsCallEndsWithItsAnswerAndTheRunWithItsResult)
{
    const TalkCase& talk = std::get<0>(GetParam());
    const EventCase& event = std::get<1>(GetParam());
    setenv("VEMAR_PROBE_ACTION", event.action, 1);
    const PeerDocument doc = Testing::randomRgb8Document(16, 16, 5);
    LatePeer peer(talk.opening, reportPath() + ".fired");
    peer.tendrilOptions.stderrPath = stderrPath();
    peer.cancelAnswer = event.cancelAnswer;
    peer.pluginFile.assign(kPluginFile.begin(), kPluginFile.end());
    const auto result
        = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, VEMAR_TALK_EVENT_PLUGINS_PATH, talk.entry, doc);
    ASSERT_TRUE(result.has_value()) << "no result; the plug-in recorded:\n"
                                    << readFile(reportPath()) << readFile(stderrPath());
    EXPECT_EQ(result->result, 0);
    expectCleanExit(peer.waitTendrilEnd(kExitBound));
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    EXPECT_EQ(readFile(reportPath()), event.lines + "talk " + talk.said + "\ndone\n");
    if (talk.opening == kMsgRegistryStore) {
        EXPECT_EQ(peer.registry.count("vemar.talk"), 1u);
    }
}

template <typename Event> std::string CaseName(const ::testing::TestParamInfo<std::tuple<TalkCase, Event>>& info)
{
    std::string name = std::string(std::get<0>(info.param).entry) + "_" + std::get<1>(info.param).action;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(TalksAndEvents, TalkEventsTest,
    ::testing::Combine(::testing::ValuesIn(kTalks), ::testing::ValuesIn(kEvents)), CaseName<EventCase>);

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
    const PeerDocument doc = Testing::randomRgb8Document(16, 16, 5);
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
