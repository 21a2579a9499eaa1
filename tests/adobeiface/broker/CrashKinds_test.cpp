// A plug-in that crashes in each ordinary way, run by the real Tendril: every crash ends with the
// whole report (its backtrace written out, the sections after it too) and the line that says where
// it is, and nothing of the process stays behind: no swap file, no runtime folder, no mapping or
// semaphore of the conversation. A call through a bad function pointer leaves no code for the
// backtrace to read at the faulting address: the walk goes on from where that call returns.

#include "PeerConversation.h"
#include "ProcessEndFixture.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// A guard against a hang, not a measurement: a crash report is waited for as long as it goes on,
// which on a machine many times oversubscribed takes a minute or more.
constexpr int kExitBound = 300000;

struct CrashCase
{
    const char* action; // the probe plug-in's, in its about call
    const char* signal; // the report's signal lines
    bool pluginInBacktrace; // whether the backtrace must reach the plug-in's own frames
};

const CrashCase kCrashes[] = {
    {"crash", "signal: 11 (SIGSEGV)\naddress: 0x0\n", true},
    {"badcall", "signal: 11 (SIGSEGV)\naddress: 0x10\n", true},
    {"farjump", "signal: 11 (SIGSEGV)\naddress: 0x", false}, // no return address on the stack
    {"abort", "signal: 6 (SIGABRT)\nsent by process: ", true},
    {"overflow", "signal: 11 (SIGSEGV)\naddress: 0x", true},
};

class CrashKindsTest : public Testing::ProcessEndTest
{
};

TEST_F(CrashKindsTest, EveryCrashIsReportedWholeAndLeavesNothing)
{
    for (const CrashCase& c : kCrashes) {
        SCOPED_TRACE(c.action);
        std::remove(crashPath().c_str());
        std::remove(logPath().c_str());
        std::string name;
        {
            setenv("VEMAR_PROBE_ACTION", c.action, 1);
            TessalyPeer peer;
            name = peer.name();
            peer.tendrilOptions.stderrPath = stderrPath();
            ASSERT_TRUE(Testing::startAndLoad(peer, "PluginMain", VEMAR_PROBE_PLUGIN_PATH));
            peer.writeAbout(1);
            peer.post();
            const auto end = peer.waitTendrilEnd(kExitBound);
            ASSERT_TRUE(end.has_value());
            EXPECT_NE(end->shellCode(), 0);
        }
        const std::string report = readFile(crashPath());
        EXPECT_NE(report.find(c.signal), std::string::npos) << report;
        const std::size_t backtrace = report.find("backtrace:\n");
        ASSERT_NE(backtrace, std::string::npos) << report;
        const std::string frames = report.substr(backtrace, report.find("threads:\n", backtrace) - backtrace);
        EXPECT_NE(frames.find("[0x"), std::string::npos) << "the backtrace was cut:\n" << report;
        EXPECT_NE(report.find("threads:\n", backtrace), std::string::npos) << "the report was cut:\n" << report;
        if (c.pluginInBacktrace) {
            EXPECT_NE(frames.find("probe_plugin.so("), std::string::npos) << report;
        }
        EXPECT_NE(readFile(logPath()).find(" C: Unhandled exception! Crash dump saved.\r\n"), std::string::npos)
            << readFile(logPath()) << readFile(stderrPath());
        EXPECT_NE(readFile(stderrPath()).find("Unhandled exception! Crash dump saved."), std::string::npos)
            << readFile(stderrPath());
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
        EXPECT_TRUE(sharedMemoryOf(name).empty()) << "left behind: " << Testing::joined(sharedMemoryOf(name));
    }
}

} // namespace
