#pragma once

// What the talk-event tests share: the talks the plug-ins make (each opening with a request that
// the peer answers late, so that Tendril serves the worker's events meanwhile), the peer, the run
// of a talk whose timer calls the host, and the names of their cases. The plug-ins are
// talk_event_plugins (TalkEventPlugins.cpp).

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/RunningDeadline.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace Vemar::Testing::TalkEventRuns {

inline constexpr int kExitBound = 60000; // guard against a hang, not a measurement
inline const std::string kPluginFile = "/plug-ins/talk-events.8bf";

// A peer that answers the opening request of the talk late: long past Tendril's first wait slice
// of 50 ms, so Tendril serves its events meanwhile.
class LatePeer final : public AdobeIFace::Tessaly::TessalyPeer
{
public:
    LatePeer(int32_t lateCode, std::string firedPath)
        : lateCode_(lateCode)
        , firedPath_(std::move(firedPath))
    { }

    // How late every request is answered besides, as a busy Tessaly answers.
    std::chrono::milliseconds late{0};
    // Whether Tessaly says cancelAnswer to the first cancel test only, and "go on" to the others.
    bool cancelAnswerOnce = false;
    // How long Tendril is stopped (SIGSTOP, then SIGCONT) once the plug-in's timer has fired, as a
    // debugger or Ctrl-Z stops it, before the late request is answered.
    std::chrono::milliseconds stopFor{0};

protected:
    // The late request is answered once the plug-in's timer has fired, however busy the machine.
    void requestServed(int32_t code) override
    {
        if (code == AdobeIFace::kMsgCancelTest && cancelAnswerOnce && cancelTestsSeen_++ > 0)
            cancelAnswer = 0;
        std::this_thread::sleep_for(late);
        if (code != lateCode_)
            return;
        // A slow Tendril is waited for as long as it runs; one that stopped running (it ended, or
        // all its threads wait) is answered after the bound, as the peer would give it up.
        AdobeIFace::Tessaly::RunningDeadline silence(std::chrono::seconds(20), [this] { return tendrilBusy(); });
        while (::access(firedPath_.c_str(), F_OK) != 0 && Platform::isChildRunning(tendrilPid()) && !silence.passed())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (stopFor.count() > 0 && tendrilPid() > 0) {
            ::kill(static_cast<pid_t>(tendrilPid()), SIGSTOP);
            std::this_thread::sleep_for(stopFor);
            ::kill(static_cast<pid_t>(tendrilPid()), SIGCONT);
        }
    }

private:
    int32_t lateCode_;
    std::string firedPath_;
    int cancelTestsSeen_ = 0;
};

struct TalkCase
{
    const char* entry;
    int32_t opening; // the talk's first request to Tessaly
    std::string said; // the plug-in's "talk" line after "talk "
};

inline void PrintTo(const TalkCase& c, std::ostream* out)
{
    *out << c.entry;
}

inline const TalkCase kTalks[] = {
    {"TalkPicker", AdobeIFace::kMsgPickColor, "0 10 20 30"},
    {"TalkPickColor", AdobeIFace::kMsgPickColor, std::to_string(AdobeIFace::kSPUnimplementedError)},
    {"TalkRegister", AdobeIFace::kMsgRegistryStore, "0"},
    {"TalkErase", AdobeIFace::kMsgRegistryErase, "0"},
    {"TalkFileQuery", AdobeIFace::kMsgPluginFile, "0 " + kPluginFile},
    {"TalkProgress", AdobeIFace::kMsgProgress, "done"},
};

struct EventCase
{
    const char* action; // VEMAR_PROBE_ACTION: what the timer calls
    uint8_t cancelAnswer; // what the peer answers a cancel test
    std::string lines; // the report's lines before the "talk" line
};

inline void PrintTo(const EventCase& c, std::ostream* out)
{
    *out << c.action;
}

// Why a run gave no result, read once Tendril is stopped so that its log is whole: whether the
// peer's wait for Tendril ran out its bound, what the plug-in recorded (report), Tendril's
// standard error and its log (the files at those paths).
inline std::string NoResult(AdobeIFace::Tessaly::TessalyPeer& peer, const std::string& report,
    const std::string& stderrPath, const std::string& logPath)
{
    peer.stopTendril(AdobeIFace::Tessaly::TessalyPeer::kTendrilStopMs);
    const auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    std::string why = "no result";
    if (peer.silentForMs() != 0)
        why += "; the peer's wait for Tendril ran out its bound of " + std::to_string(peer.silentForMs()) + " ms";
    return why + "; the plug-in recorded:\n" + read(report) + "Tendril's standard error:\n" + read(stderrPath)
        + "Tendril's log:\n" + read(logPath);
}

// A talk whose timer fires inside it and calls what the event case names.
class TalkEventsTest : public TendrilTest, public ::testing::WithParamInterface<std::tuple<TalkCase, EventCase>>
{
protected:
    // The timer's call ends with its answer, the talk with its own, and the run with its result.
    void expectEventAndTalkAnswered()
    {
        const TalkCase& talk = std::get<0>(GetParam());
        const EventCase& event = std::get<1>(GetParam());
        setenv("VEMAR_PROBE_ACTION", event.action, 1);
        const AdobeIFace::Tessaly::PeerDocument doc = randomRgb8Document(16, 16, 5);
        LatePeer peer(talk.opening, reportPath() + ".fired");
        peer.tendrilOptions.stderrPath = stderrPath();
        peer.cancelAnswer = event.cancelAnswer;
        peer.pluginFile.assign(kPluginFile.begin(), kPluginFile.end());
        const auto result = AdobeIFace::Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_TALK_EVENT_PLUGINS_PATH, talk.entry, doc);
        ASSERT_TRUE(result.has_value()) << NoResult(peer, reportPath(), stderrPath(), logPath());
        EXPECT_EQ(result->result, 0);
        expectCleanExit(peer.waitTendrilEnd(kExitBound));
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_EQ(readFile(reportPath()), event.lines + "talk " + talk.said + "\ndone\n");
        // Every talk reached Tessaly, the timer's too.
        EXPECT_EQ(talksAnsweredWithoutTessaly(), 0u) << readFile(logPath());
        if (talk.opening == AdobeIFace::kMsgRegistryStore) {
            EXPECT_EQ(peer.registry.count("vemar.talk"), 1u);
        }
    }
};

// "<entry>_<action>", the action's blanks as underscores.
template <typename Event> std::string CaseName(const ::testing::TestParamInfo<std::tuple<TalkCase, Event>>& info)
{
    std::string name = std::string(std::get<0>(info.param).entry) + "_" + std::get<1>(info.param).action;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

} // namespace Vemar::Testing::TalkEventRuns
