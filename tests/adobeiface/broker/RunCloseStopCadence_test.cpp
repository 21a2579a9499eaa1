// A plug-in whose own thread stays inside a talk for good (StuckInCallback: a timer of the
// plug-in's that never returns, run by the events its talk serves), run by the real Tendril, which
// the test stops and continues again and again while the run's close waits: the close's bound
// counts the time the process could run, and a continuation takes out at most the stop before it,
// never the time counted before that. Stopped 50 ms in every 250 ms (as a tool that limits a
// process's share of the processor stops it), or sent SIGCONT every 100 ms without ever being
// stopped: either way the close ends as it does without them, its log naming the procedure the
// thread is inside, with exit code 3, leaving nothing behind.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using std::chrono::milliseconds;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// How long the stops go on at most: a guard against a close that never ends, not a measurement.
// A Tendril still running then has waited for ever as far as the test can tell.
constexpr auto kCadenceBound = std::chrono::seconds(90);
// How long Tendril is waited for once it has ended.
constexpr int kEndBound = 20000;

struct CadenceCase
{
    const char* name;
    milliseconds stopped; // 0: continued only, never stopped
    milliseconds every;
};

void PrintTo(const CadenceCase& c, std::ostream* out)
{
    *out << c.name;
}

const CadenceCase kCases[] = {
    {"Stopped50MsIn250", milliseconds(50), milliseconds(250)},
    {"ContinuedEvery100MsNeverStopped", milliseconds(0), milliseconds(100)},
};

struct Cadence
{
    bool ended = false; // whether Tendril ended while it went on
    int continued = 0; // the continuations sent
};

// Stops and continues Tendril as the case says until it has ended (it is not reaped meanwhile, so
// its id stays its own) or the guard has passed, and leaves it running.
Cadence stopAndContinue(int64_t tendril, const CadenceCase& c)
{
    const auto pid = static_cast<pid_t>(tendril);
    const auto bound = std::chrono::steady_clock::now() + kCadenceBound;
    Cadence cadence;
    while (!(cadence.ended = !Platform::isChildRunning(tendril)) && std::chrono::steady_clock::now() < bound) {
        if (c.stopped.count() > 0) {
            ::kill(pid, SIGSTOP);
            std::this_thread::sleep_for(c.stopped);
        }
        ::kill(pid, SIGCONT);
        ++cadence.continued;
        std::this_thread::sleep_for(c.every - c.stopped);
    }
    ::kill(pid, SIGCONT);
    return cadence;
}

class RunCloseStopCadenceTest : public Testing::ProcessEndTest, public ::testing::WithParamInterface<CadenceCase>
{
};

TEST_P(RunCloseStopCadenceTest, AStuckCloseEndsWithinItsBoundWhileTheProcessIsStoppedAndContinued)
{
    const CadenceCase& c = GetParam();
    setenv("VEMAR_PROBE_ACTION", "progress", 1);
    std::string name;
    std::optional<Platform::ExitStatus> end;
    Cadence cadence;
    {
        TessalyPeer peer;
        name = peer.name();
        peer.tendrilOptions.stderrPath = stderrPath();
        ASSERT_TRUE(Testing::startAndLoad(peer, "StuckInCallback", VEMAR_STUCK_CALLBACK_PLUGIN_PATH));
        ASSERT_TRUE(peer.sendDocument(Testing::randomRgb8Document(64, 32, 7).blocks()));
        peer.writeMessage(kMsgRunFilter, 0, 0);
        peer.post();
        // The thread's talk, left unanswered: its wait serves the thread's events, and the run's
        // close waits for it.
        ASSERT_TRUE(peer.waitForTendril());
        cadence = stopAndContinue(peer.tendrilPid(), c);
        end = peer.waitTendrilEnd(kEndBound);
    }
    ASSERT_TRUE(cadence.ended) << "the close still waited after " << cadence.continued << " continuations\n"
                               << readFile(logPath());
    ASSERT_TRUE(end.has_value());
    EXPECT_GT(cadence.continued, 0);
    EXPECT_EQ(end->shellCode(), kExitWorkerStillBusy) << readFile(stderrPath());
    const std::string log = readFile(logPath());
    EXPECT_NE(log.find(" C: StubBroker: the plug-in's calls have been over for 10 s, and the run's close still "
                       "waits:\r\nplug-in thread "),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("is inside Progress"), std::string::npos) << log;
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    EXPECT_TRUE(sharedMemoryOf(name).empty()) << "left behind: " << Testing::joined(sharedMemoryOf(name));
}

INSTANTIATE_TEST_SUITE_P(Cadences, RunCloseStopCadenceTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<CadenceCase>& info) { return std::string(info.param.name); });

} // namespace
