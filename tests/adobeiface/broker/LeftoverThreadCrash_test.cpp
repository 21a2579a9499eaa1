// A plug-in whose own thread crashes after its run, run by the real Tendril: the crash is reported
// (the report, the log line) and the swap file goes with the process, whether the thread crashes
// while the result goes out or once the thread that made the plug-in's calls has ended (then the
// process may also have ended first, as the run decided: exit code 0).

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// A guard against a hang, not a measurement: a crash report is waited for as long as it goes on,
// which on a machine many times oversubscribed takes a minute or more.
constexpr int kExitBound = 300000;

class LeftoverThreadCrashTest : public Testing::TendrilTest
{
protected:
    static PeerDocument document() { return Testing::randomRgb8Document(256, 128, 51); }

    // The crash's report, its log line and no swap file left. (What ends the process after the
    // report is the handling from before Tendril's: the default action, or a sanitizer's report.)
    void expectReported(const TessalyPeer& peer, const Platform::ExitStatus& end)
    {
        EXPECT_NE(end.shellCode(), 0);
        EXPECT_NE(readFile(crashPath()).find("signal: 11 (SIGSEGV)\naddress: 0x0\n"), std::string::npos)
            << readFile(crashPath());
        EXPECT_NE(readFile(logPath()).find(" C: Unhandled exception! Crash dump saved.\r\n"), std::string::npos)
            << readFile(logPath());
        EXPECT_FALSE(exists(swapPathOf(peer.tendrilPid()))) << "the swap file stayed behind";
    }
};

// The thread crashes as soon as its port calls are refused, while Tessaly holds back its answer
// to the run's result; or before the result went out, which then never does (a crash under way
// lets nothing more reach Tessaly).
TEST_F(LeftoverThreadCrashTest, ACrashWhileTheResultGoesOutIsReported)
{
    TessalyPeer peer;
    peer.tendrilOptions.stderrPath = stderrPath();
    ASSERT_TRUE(Testing::startAndLoad(peer, "LeftoverCrash", VEMAR_LEFTOVER_THREAD_PLUGINS_PATH));
    ASSERT_TRUE(peer.sendDocument(document().blocks()));
    peer.writeMessage(kMsgRunFilter, 0, 0);
    peer.post();
    // The result message, left unanswered: Tendril waits for Tessaly while the thread crashes.
    if (peer.waitForTendril(kExitBound)) {
        EXPECT_EQ(peer.header().code, kMsgResult);
    }
    const auto end = peer.waitTendrilEnd(kExitBound);
    ASSERT_TRUE(end.has_value());
    expectReported(peer, *end);
}

// The thread crashes once the thread that called the plug-in has ended: then the process ends
// either by the crash, reported, or as the run decided, before the crash came.
TEST_F(LeftoverThreadCrashTest, ACrashAfterTheWorkerEndedIsReportedUnlessTheProcessEndedFirst)
{
    int crashed = 0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::remove(crashPath().c_str());
        std::remove(logPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        const auto result = Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_LEFTOVER_THREAD_PLUGINS_PATH, "LeftoverCrashAfterWorker", document());
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
        EXPECT_EQ(result->result, 0);
        const auto end = peer.waitTendrilEnd(kExitBound);
        ASSERT_TRUE(end.has_value());
        if (end->shellCode() == 0) {
            EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
            EXPECT_FALSE(exists(swapPathOf(peer.tendrilPid()))) << "the swap file stayed behind";
            continue;
        }
        ++crashed;
        expectReported(peer, *end);
    }
    RecordProperty("crashed", crashed);
}

} // namespace
