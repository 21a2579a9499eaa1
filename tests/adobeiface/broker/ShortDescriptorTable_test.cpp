// Tendril started with a descriptor table that has little room above what it inherits (a limit set
// by whoever starts it, or a table its starter filled with descriptors it let Tendril inherit):
// whatever room is left at each step of its start and of the conversation, the run either goes to
// its exact result or Tendril refuses it cleanly, with a line that names the shortage; never a
// crash, and nothing is left behind. The line is true: it names the room Tendril was started with,
// and a run gets through from the room it says a run needs on, and from there only.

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
const std::regex kShortage("The process's descriptor table has room for (\\d+) more descriptors, and a run "
                           "needs (\\d+): the conversation ends before it begins\r?\n");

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
    int firstResult = 0; // the least room that let the run through
    int needed = 0; // what the lines say a run needs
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
            firstResult = firstResult == 0 ? room : firstResult;
            EXPECT_TRUE(result->blocks == expected) << "the result differs";
            EXPECT_EQ(end->shellCode(), 0) << readFile(stderrPath());
        } else {
            // Said in the log, or where the table had no room for the log, on standard error.
            EXPECT_EQ(end->shellCode(), 0) << readFile(stderrPath()) << log;
            const std::string said = log + readFile(stderrPath());
            std::smatch line;
            EXPECT_TRUE(std::regex_search(said, line, kShortage)) << said;
            if (!line.empty()) {
                EXPECT_EQ(std::stoi(line[1]), room) << "the line does not name the room Tendril had";
                needed = std::stoi(line[2]);
                EXPECT_GT(needed, room) << "refused with the room the line says a run needs";
            }
            EXPECT_EQ(firstResult, 0) << "refused with more room than a run got through with";
        }
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
    EXPECT_GT(results, 0) << "no room let the run through";
    EXPECT_EQ(firstResult, needed) << "the room a run needs is not what the line says";
}

} // namespace
