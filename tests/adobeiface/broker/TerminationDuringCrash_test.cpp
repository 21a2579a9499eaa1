// The real Tendril with SIGTERM sent once a crash has begun (its handler has taken the end), to the
// crashing thread itself and to the process: the end is the crash's, reported whole, never the
// termination signal's. Standard error is a pipe nobody empties, so that the crash's line waits
// there its bound and the signals come while the report is under way.

#include "FullDescriptors.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::Testing::FullDescriptor;

namespace {

constexpr int kRuns = 3;

using TerminationDuringCrashTest = Testing::EndBesideFullDescriptorTest;

TEST_F(TerminationDuringCrashTest, TheEndIsTheCrashs)
{
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const FullDescriptor pipe;
        ASSERT_TRUE(pipe.full());
        {
            TessalyPeer peer;
            peer.tendrilOptions.stderrDescriptor = pipe.writeEnd();
            ASSERT_TRUE(startRun(peer, VEMAR_CRASH_END_PLUGINS_PATH, "CrashBesideTermination"));
            const auto end = peer.waitTendrilEnd(kEndBound);
            ASSERT_TRUE(end.has_value()) << "Tendril did not end\n" << readFile(logPath());
            EXPECT_NE(end->signal, SIGTERM) << "the termination signal ended the process";
            expectEndBy(*end, true);
        }
        EXPECT_NE(readFile(reportPath()).find("sending SIGTERM\n"), std::string::npos) << readFile(reportPath());
        expectEndLogged("Unhandled exception! Crash dump saved.");
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
}

} // namespace
