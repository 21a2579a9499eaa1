// A plug-in that fills Tendril's descriptor table and leaves a thread that goes on taking every
// number that comes free, keeping each or giving it back at once in a loop, run by the real Tendril
// to each of its ends (its result, exit(7), a crash): the end reads and writes only through what
// Tendril opened at its start, so the thread never takes what the end needs. Each end comes with its
// line in the log and, for the crash, a whole report, and removes the swap file and the runtime
// folder with the plug-in's tree. Each case runs several times: the thread races the end.

#include "FullTableRuns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

using FullTableThreadsTest = Testing::FullTableRunTest;

constexpr int kRuns = 3;

TEST_F(FullTableThreadsTest, NoEndNeedsWhatAThreadTakes)
{
    for (const char* thread : {"leak", "churn"}) {
        setenv("VEMAR_PROBE_TABLE_THREAD", thread, 1);
        for (const Testing::TableEnd& end : Testing::kTableEnds) {
            setenv("VEMAR_PROBE_ACTION", end.action, 1);
            for (int run = 0; run < kRuns; ++run) {
                SCOPED_TRACE(std::string(thread) + ", " + end.name + ", run " + std::to_string(run));
                TessalyPeer peer;
                ASSERT_TRUE(startFullTableRun(peer));
                expectEndedAs(end, serveToTheEnd(peer));
            }
        }
    }
}

} // namespace
