// A plug-in whose own thread stays inside one of the host's procedures for good (a talk to
// Tessaly whose wait runs a timer of the plug-in's that never returns), run by the real Tendril:
// the close of the run waits for that call a bounded time only, then says which procedure the
// thread is still inside and ends as when the worker is still busy (exit code 3), leaving nothing
// behind. For the talks handed out through Guarded (the cancel test) as for the plain ones
// (progress). A call that runs only the host's own code (a port's read on a slow machine) is
// waited for past the bound: it ends by itself.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// The close's own bound and the peer's bound for an answer after it: a Tendril that has not ended
// by then hangs.
constexpr int kEndBound = Stub::kRunCloseBoundMs + 20000;

struct StuckCase
{
    const char* action; // the plug-in's talk
    const char* procedure; // what the log names
};

const StuckCase kCases[] = {
    {"progress", "is inside Progress"},
    {"cancel", "is inside Vemar::AdobeIFace::FilterUIHooks::TestAbort"},
};

class RunCloseBoundTest : public Testing::ProcessEndTest
{
};

TEST_F(RunCloseBoundTest, AThreadStuckInACallbackEndsTheRunAfterTheBoundAndIsNamed)
{
    for (const StuckCase& c : kCases) {
        SCOPED_TRACE(c.action);
        std::remove(logPath().c_str());
        setenv("VEMAR_PROBE_ACTION", c.action, 1);
        std::string name;
        std::optional<Platform::ExitStatus> end;
        {
            TessalyPeer peer;
            name = peer.name();
            peer.tendrilOptions.stderrPath = stderrPath();
            ASSERT_TRUE(Testing::startAndLoad(peer, "StuckInCallback", VEMAR_STUCK_CALLBACK_PLUGIN_PATH));
            ASSERT_TRUE(peer.sendDocument(Testing::randomRgb8Document(64, 32, 7).blocks()));
            peer.writeMessage(kMsgRunFilter, 0, 0);
            peer.post();
            // The thread's talk, left unanswered: its wait serves the thread's events.
            ASSERT_TRUE(peer.waitForTendril());
            end = peer.waitTendrilEnd(kEndBound);
        }
        ASSERT_TRUE(end.has_value()) << "the close waited for ever\n" << readFile(logPath());
        EXPECT_EQ(end->shellCode(), kExitWorkerStillBusy) << readFile(stderrPath());
        const std::string log = readFile(logPath());
        EXPECT_NE(log.find(" C: StubBroker: the plug-in's calls have been over for 10 s, and the run's close still "
                           "waits:\r\nplug-in thread "),
            std::string::npos)
            << log;
        EXPECT_NE(log.find(c.procedure), std::string::npos) << log;
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
        EXPECT_TRUE(sharedMemoryOf(name).empty()) << "left behind: " << Testing::joined(sharedMemoryOf(name));
    }
}

TEST(RunCloseBound, ACallOfTheHostsOwnWorkIsWaitedForPastTheBound)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread caller([&] {
        RunCallback<int>(-1, [&] {
            inside = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 0;
        });
    });
    while (!inside.load())
        std::this_thread::yield();
    CloseRunCallbacks();
    BeginRunClose();
    // Past the bound by the clock, with no thread serving events in a talk: overdue, but held by no
    // plug-in code, so the close goes on waiting, however long it takes.
    while (RunCloseMs() < Stub::kRunCloseBoundMs + 500)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Stub::RunCloseOverdue());
    EXPECT_FALSE(Stub::PluginCodeHoldsACall());
    EXPECT_FALSE(Stub::RunCloseHeldByPluginCode()) << CallsUnderWay();
    release = true;
    caller.join();
    WaitForRunCallbacks();
    EndRunClose();
    OpenRunCallbacks();
}

} // namespace
