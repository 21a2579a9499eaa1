// Tendril started with a descriptor table that has little room above what it inherits (a limit set
// by whoever starts it, or a table its starter filled with descriptors it let Tendril inherit):
// whatever room is left at each step of its start and of the conversation, the run either goes to
// its exact result or Tendril refuses it cleanly, with a line that names the shortage; never a
// crash, and nothing is left behind.

#include "FilterRunDocuments.h"
#include "RefusingLauncherRuns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

using namespace Vemar;
using namespace FilterRunDocuments;

namespace {

constexpr int kNoLimit = 125; // the launcher's code where the system refuses the limit
const std::regex kShortage("The process's descriptor table has room for \\d+ more descriptors, and a run "
                           "needs \\d+: the conversation ends before it begins\r?\n");

class ShortDescriptorTableTest : public Testing::RefusingLauncherTest
{
protected:
    void TearDown() override
    {
        unsetenv("VEMAR_REFUSE_ROOM");
        RefusingLauncherTest::TearDown();
    }
};

TEST_F(ShortDescriptorTableTest, EveryLimitEndsInTheResultOrACleanRefusal)
{
    const Case c = kRgb8;
    const PeerDocument doc = makeDocument(c);
    const auto expected = expectedBlocks(c, doc, true);
    int results = 0;
    // From room for the one descriptor the loader needs to start the program at all.
    for (int room = 1; room <= 44; ++room) {
        SCOPED_TRACE("room for " + std::to_string(room));
        setenv("VEMAR_REFUSE_ROOM", std::to_string(room).c_str(), 1);
        std::remove(logPath().c_str());
        std::remove(crashPath().c_str());
        const auto [result, end] = runInvert(doc);
        ASSERT_TRUE(end.has_value()) << "Tendril did not end";
        if (end->signal == 0 && end->code == kNoLimit)
            GTEST_SKIP() << "the system refuses the descriptor limit here";
        const std::string log = readFile(logPath());
        if (result.has_value() && result->result == 0) {
            ++results;
            EXPECT_TRUE(result->blocks == expected) << "the result differs";
            EXPECT_EQ(end->shellCode(), 0) << readFile(stderrPath());
        } else {
            // Said in the log, or where the table had no room for the log, on standard error.
            EXPECT_EQ(end->shellCode(), 0) << readFile(stderrPath()) << log;
            EXPECT_TRUE(std::regex_search(log + readFile(stderrPath()), kShortage)) << log << readFile(stderrPath());
        }
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
    EXPECT_GT(results, 0) << "no room let the run through";
}

} // namespace
