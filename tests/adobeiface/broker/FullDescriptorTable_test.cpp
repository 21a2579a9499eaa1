// A plug-in that fills Tendril's descriptor table, run by the real Tendril: Tessaly, alive all along,
// is never taken for gone, and its death is told in the log; the run ends as it would have (by its
// result, by the plug-in's own end with its line in the log, or by its crash with its whole report),
// also with standard error a socket nobody empties; and the end removes the swap file and the
// runtime folder, with a tree the plug-in made in it, whatever the table holds.

#include "FullDescriptors.h"
#include "FullTableRuns.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

using FullDescriptorTableTest = Testing::FullTableRunTest;

TEST_F(FullDescriptorTableTest, TessalyStaysAliveAndEveryEndRemovesWhatItMade)
{
    for (const Testing::TableEnd& end : Testing::kTableEnds) {
        SCOPED_TRACE(end.name);
        setenv("VEMAR_PROBE_ACTION", end.action, 1);
        TessalyPeer peer;
        ASSERT_TRUE(startFullTableRun(peer));
        expectEndedAs(end, serveToTheEnd(peer));
    }
}

// Tessaly dies while the plug-in, busy, has filled the table and a thread of its keeps taking every
// number that comes free: the line that says so reaches the log, and nothing is left behind.
TEST_F(FullDescriptorTableTest, TessalysDeathIsLoggedWhileAThreadTakesEveryDescriptor)
{
    setenv("VEMAR_PROBE_ACTION", "busy", 1);
    setenv("VEMAR_PROBE_TABLE_THREAD", "leak", 1);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // A stand-in for Tessaly's process, which the handshake names.
        const pid_t tessaly = ::fork();
        ASSERT_GE(tessaly, 0);
        if (tessaly == 0) {
            for (;;)
                ::pause();
        }
        std::optional<Platform::ExitStatus> status;
        {
            TessalyPeer peer;
            const bool started = startFullTableRun(peer, tessaly) && waitUntilTableFull();
            ::kill(tessaly, SIGKILL);
            ::waitpid(tessaly, nullptr, 0);
            ASSERT_TRUE(started) << readFile(reportPath());
            status = peer.waitTendrilEnd(kEndBound);
        }
        ASSERT_TRUE(status.has_value()) << "Tendril did not end";
        EXPECT_EQ(status->shellCode(), kExitWorkerStillBusy) << readFile(stderrPath());
        const std::string log = readFile(logPath());
        EXPECT_NE(log.find(" C: StubBroker: Host process ( " + std::to_string(tessaly)
                      + " ) is not running anymore -- exiting\r\n"),
            std::string::npos)
            << log << readFile(stderrPath());
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
}

// The crash of a plug-in that filled the table ends, reported whole, while standard error is a
// socket that nobody empties: what else writes there (a sanitizer's report) goes nowhere rather
// than waits, with nothing new to open for it.
TEST_F(FullDescriptorTableTest, ACrashEndsWithStandardErrorAFullSocket)
{
    const Testing::TableEnd& crash = Testing::kTableEnds[2];
    setenv("VEMAR_PROBE_ACTION", crash.action, 1);
    setenv("VEMAR_PROBE_TABLE_THREAD", "leak", 1);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Testing::FullDescriptor socket(Testing::FullDescriptor::Kind::Socket);
        ASSERT_TRUE(socket.full());
        TessalyPeer peer;
        peer.tendrilOptions.stderrDescriptor = socket.writeEnd();
        ASSERT_TRUE(startFullTableRun(peer));
        expectEndedAs(crash, serveToTheEnd(peer));
        EXPECT_EQ(socket.flagsNow(), socket.flagsBefore()) << "the socket's open file was changed";
    }
}

} // namespace
