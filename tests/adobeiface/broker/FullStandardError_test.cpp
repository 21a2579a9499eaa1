// The real Tendril with a standard error that is a pipe its reader has left full and never empties
// (as Tessaly may, reading it from the event loop that waits for Tendril): every end comes all the
// same, by its own exit code or signal, with its line in the log, and the open file Tendril shares
// with that reader keeps its flags. A crash on a plug-in's own thread tells Tessaly nothing more:
// the run that goes on meanwhile sends no result.

#include "FullDescriptors.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

using FullPipe = Testing::FullDescriptor;

using FullStandardErrorTest = Testing::EndBesideFullDescriptorTest;

struct EndCase
{
    const char* module;
    const char* entry;
    const char* action; // VEMAR_PROBE_ACTION, or null
    bool crash; // ends by the crash, reported; else by exit code 5
    const char* line; // the log's line
};

const EndCase kEnds[] = {
    {VEMAR_PROCESS_END_PLUGINS_PATH, "ExitInCall", "errx", false,
        "StubBroker: plug-in code ended the process with errx(7); exit code 5"},
    {VEMAR_PROCESS_END_PLUGINS_PATH, "ExitInCall", "error_at_line", false,
        "StubBroker: plug-in code ended the process with error_at_line(7); exit code 5"},
    {VEMAR_PROCESS_END_PLUGINS_PATH, "ExitFromThread", "exit", false,
        "StubBroker: plug-in code ended the process with exit(7); exit code 5"},
    {VEMAR_PROCESS_END_PLUGINS_PATH, "RawExitInCall", nullptr, false,
        "StubBroker: the worker thread ended inside plug-in code without returning; exit code 5"},
    {VEMAR_CRASH_END_PLUGINS_PATH, "CrashInCall", nullptr, true, "Unhandled exception! Crash dump saved."},
};

TEST_F(FullStandardErrorTest, EveryEndComesAndLeavesTheSharedFileAsItWas)
{
    for (const EndCase& c : kEnds) {
        SCOPED_TRACE(std::string(c.entry) + " " + (c.action != nullptr ? c.action : ""));
        setProbeAction(c.action);
        const FullPipe pipe;
        ASSERT_TRUE(pipe.full());
        {
            TessalyPeer peer;
            peer.tendrilOptions.stderrDescriptor = pipe.writeEnd();
            ASSERT_TRUE(startRun(peer, c.module, c.entry));
            const auto end = peer.waitTendrilEnd(kEndBound);
            ASSERT_TRUE(end.has_value()) << "Tendril did not end\n" << readFile(logPath());
            expectEndBy(*end, c.crash);
            if (!c.crash) {
                EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
            }
        }
        expectEndLogged(c.line);
        expectFlagsKept(pipe);
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
}

// The plug-in's thread crashes and its call returns once the report has begun: the run goes on, but
// Tessaly hears nothing more from Tendril, which ends by the crash once the crash's line has waited
// for standard error its bound.
TEST_F(FullStandardErrorTest, ACrashOnAPluginThreadSendsNoResult)
{
    const FullPipe pipe;
    ASSERT_TRUE(pipe.full());
    {
        TessalyPeer peer;
        peer.tendrilOptions.stderrDescriptor = pipe.writeEnd();
        ASSERT_TRUE(startRun(peer, VEMAR_CRASH_END_PLUGINS_PATH, "CrashOnThreadInCall"));
        const bool answered = peer.waitForTendril(kEndBound);
        EXPECT_FALSE(answered) << "Tendril sent message " << peer.header().code << " with "
                               << (answered ? peer.header().length : 0) << " bytes after its crash";
        const auto end = peer.waitTendrilEnd(kEndBound);
        ASSERT_TRUE(end.has_value()) << "Tendril did not end\n" << readFile(logPath());
        EXPECT_NE(end->shellCode(), 0);
        EXPECT_NE(end->shellCode(), kExitPluginEnded);
    }
    EXPECT_NE(readFile(reportPath()).find("crash began\n"), std::string::npos) << readFile(reportPath());
    expectEndLogged("Unhandled exception! Crash dump saved.");
    expectFlagsKept(pipe);
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
}

} // namespace
