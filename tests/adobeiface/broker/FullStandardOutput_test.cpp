// The real Tendril with a standard output that is a pipe its reader has left full and never
// empties, holding a line the plug-in printed, while another thread of the plug-in's waits inside a
// print there (holding the stream's lock): the plug-in's error or error_at_line ends Tendril all
// the same, with its message on standard error, its line in the log, and nothing left behind.

#include "FullDescriptors.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::Testing::FullDescriptor;

namespace {

using FullStandardOutputTest = Testing::EndBesideFullDescriptorTest;

struct ErrorCase
{
    const char* action; // VEMAR_PROBE_ACTION
    const char* printed; // the message's end on standard error
};

const ErrorCase kCalls[] = {
    {"error", ": ending with error: No such file or directory\n"},
    {"error_at_line", ":plug-in.c:12: ending with error_at_line: No such file or directory\n"},
};

TEST_F(FullStandardOutputTest, ErrorEndsBesideAHeldStandardOutput)
{
    for (const ErrorCase& c : kCalls) {
        SCOPED_TRACE(c.action);
        setenv("VEMAR_PROBE_ACTION", c.action, 1);
        const FullDescriptor pipe;
        ASSERT_TRUE(pipe.full());
        {
            TessalyPeer peer;
            peer.tendrilOptions.stdoutDescriptor = pipe.writeEnd();
            peer.tendrilOptions.stderrPath = stderrPath();
            ASSERT_TRUE(startRun(peer, VEMAR_PROCESS_END_PLUGINS_PATH, "ExitBesideHeldOutput"));
            const auto end = peer.waitTendrilEnd(kEndBound);
            ASSERT_TRUE(end.has_value()) << "Tendril did not end\n" << readFile(reportPath());
            EXPECT_EQ(end->signal, 0);
            EXPECT_EQ(end->code, kExitPluginEnded);
        }
        EXPECT_NE(readFile(reportPath()).find("output held\n"), std::string::npos) << readFile(reportPath());
        EXPECT_NE(readFile(stderrPath()).find(c.printed), std::string::npos) << readFile(stderrPath());
        const std::string log = readFile(logPath());
        EXPECT_NE(log.find(std::string(" C: StubBroker: plug-in code ended the process with ") + c.action
                      + "(7); exit code 5"),
            std::string::npos)
            << log;
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
}

} // namespace
