// The runs of FullTableThreads_test where the log folder's file system makes no file without a name
// (NFS, SMB, FAT and older overlayfs refuse O_TMPFILE, with EOPNOTSUPP; kernels before 3.11 with
// EISDIR): the crash report's file waits in a hidden file made at start, said once in the log, and
// every end comes as it does elsewhere. The crash leaves its whole report under its name; the other
// ends, and the crash, leave no hidden file.

#include "FullTableRuns.h"
#include "support/RefusedCalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

class FullTableRefusalsTest : public Testing::FullTableRunTest
{
protected:
    void SetUp() override
    {
        FullTableRunTest::SetUp();
        tendrilProgram = VEMAR_REFUSING_LAUNCHER_PATH;
        setenv("VEMAR_REFUSE_PROGRAM", VEMAR_TENDRIL_PATH, 1);
    }
    void TearDown() override
    {
        unsetenv("VEMAR_REFUSE");
        unsetenv("VEMAR_REFUSE_PROGRAM");
        FullTableRunTest::TearDown();
    }
    // The hidden files left beside the report.
    std::vector<std::string> waitingFilesLeft() const { return namesIn(folder() + "/VEMAR", ".crash.dmp."); }
    // How many lines of the log say where the report waits.
    int waitingLines() const
    {
        const std::string log = readFile(logPath());
        int count = 0;
        for (std::size_t at = 0; (at = log.find(" C: The crash report's file waits as ", at)) != std::string::npos;
             ++at)
            ++count;
        return count;
    }
};

constexpr int kNoFilter = 125; // the launcher's code where the system refuses the filter

TEST_F(FullTableRefusalsTest, WithoutNamelessFilesTheReportWaitsInAHiddenFile)
{
    for (const int refusal : {EOPNOTSUPP, EISDIR}) {
        setenv("VEMAR_REFUSE", Testing::RefusalsText({{Testing::Refused::NamelessFiles, refusal}}).c_str(), 1);
        for (const char* thread : {"leak", "churn"}) {
            setenv("VEMAR_PROBE_TABLE_THREAD", thread, 1);
            for (const Testing::TableEnd& end : Testing::kTableEnds) {
                SCOPED_TRACE(std::string(std::strerror(refusal)) + ", " + thread + ", " + end.name);
                setenv("VEMAR_PROBE_ACTION", end.action, 1);
                TessalyPeer peer;
                const auto started = startFullTableRun(peer);
                if (!started) {
                    const auto status = peer.waitTendrilEnd(kEndBound);
                    if (status && status->signal == 0 && status->code == kNoFilter)
                        GTEST_SKIP() << "the system refuses a filter of system calls here";
                }
                ASSERT_TRUE(started);
                expectEndedAs(end, serveToTheEnd(peer));
                EXPECT_EQ(waitingLines(), 1) << readFile(logPath());
                EXPECT_TRUE(waitingFilesLeft().empty()) << "left behind: " << Testing::joined(waitingFilesLeft());
            }
        }
    }
}

} // namespace
