// A thread that a plug-in module's constructor starts crashes while the constructor, inside the
// module's load, waits for it, run by the real Tendril: the report must not wait for the loader
// (which the load holds), so the crash ends the process by its signal with the report and its
// line, whether the load ends meanwhile or never, and nothing of the process stays behind. When
// Tessaly goes meanwhile, the process may also end first as a run whose worker is still busy
// (exit code 3).

#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// The peer's own bound for an answer: a Tendril that neither answers nor ends within it hangs.
constexpr int kPeerBound = 20000;

struct LoadCrashCase
{
    const char* action; // the load thread plug-in's
    bool tessalyGoes; // Tessaly's process ends once the load is asked for
};

const LoadCrashCase kCases[] = {
    {"crash-then-return", false},
    {"crash-and-join", false},
    {"crash-and-join", true},
};

class LoadCrashTest : public Testing::ProcessEndTest
{
};

TEST_F(LoadCrashTest, ACrashDuringTheLoadEndsTheProcessReported)
{
    for (const LoadCrashCase& c : kCases) {
        SCOPED_TRACE(std::string(c.action) + (c.tessalyGoes ? ", Tessaly goes" : ""));
        std::remove(crashPath().c_str());
        std::remove(logPath().c_str());
        std::remove(stderrPath().c_str());
        setenv("VEMAR_PROBE_ACTION", c.action, 1);
        // Tessaly's process, as the handshake names it: one that can end while the test goes on.
        const int64_t host = c.tessalyGoes ? Platform::spawnProcess("/bin/sleep", {"60"}) : -1;
        std::string name;
        std::optional<Platform::ExitStatus> end;
        {
            TessalyPeer peer;
            name = peer.name();
            peer.tendrilOptions.stderrPath = stderrPath();
            peer.writeHandshake(kProtocolVersion, host);
            peer.startTendril(VEMAR_TENDRIL_PATH, {}, peer.tendrilOptions);
            ASSERT_TRUE(peer.waitForTendril());
            ASSERT_EQ(peer.header().code, kMsgHandshakeReply);
            peer.writeLoad("PluginMain", VEMAR_LOAD_THREAD_PLUGIN_PATH);
            peer.post();
            if (c.tessalyGoes) {
                Platform::killProcess(host);
                EXPECT_TRUE(Platform::waitForExit(host, kPeerBound).has_value());
            }
            end = peer.waitTendrilEnd(kPeerBound);
            if (!end)
                peer.stopTendril(TessalyPeer::kTendrilStopMs);
        }
        ASSERT_TRUE(end.has_value()) << "Tendril hung:\n" << readFile(crashPath()) << readFile(stderrPath());
        const std::string log = readFile(logPath());
        if (c.tessalyGoes && end->code == kExitWorkerStillBusy && end->signal == 0) {
            EXPECT_NE(log.find(" is not running anymore -- exiting"), std::string::npos) << log;
        } else {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // (In a sanitizer build the sanitizer's report of the crash ends the process.)
            EXPECT_EQ(end->signal, SIGSEGV) << "exit code " << end->code;
#endif
            EXPECT_NE(end->shellCode(), 0);
            const std::string report = readFile(crashPath());
            EXPECT_NE(report.find("signal: 11 (SIGSEGV)\naddress: 0x0\n"), std::string::npos)
                << report << readFile(stderrPath());
            const std::size_t backtrace = report.find("backtrace:\n");
            ASSERT_NE(backtrace, std::string::npos) << report;
            const std::string frames = report.substr(backtrace, report.find("threads:\n", backtrace) - backtrace);
            EXPECT_NE(frames.find("load_thread_plugin.so(+0x"), std::string::npos) << report;
            EXPECT_NE(report.find("threads:\n", backtrace), std::string::npos) << "the report was cut:\n" << report;
            EXPECT_NE(log.find(" C: Unhandled exception! Crash dump saved.\r\n"), std::string::npos)
                << log << readFile(stderrPath());
        }
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
        EXPECT_TRUE(sharedMemoryOf(name).empty()) << "left behind: " << Testing::joined(sharedMemoryOf(name));
    }
}

} // namespace
