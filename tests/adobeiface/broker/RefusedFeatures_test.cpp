// A whole filter run through the real Tendril where the system refuses the kernel features it can do
// without, as a sandbox whose list of calls predates them or an older kernel does: process handles
// (pidfd_open), files without a name (O_TMPFILE), file locks (flock), each alone and all together.
// The run goes on to its exact result and its end, each fallback said once in the log, nothing
// left behind.

#include "FilterRunDocuments.h"
#include "PeerConversation.h"
#include "RefusingLauncherRuns.h"
#include "support/RefusedCalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Vemar;
using namespace FilterRunDocuments;

namespace {

constexpr int kNoFilter = 125; // the launcher's code where the system refuses the filter

struct RefusalCase
{
    const char* name;
    std::vector<Testing::Refusal> refusals;
    std::vector<std::string> lines; // the log's lines that say how Tendril does without, once each
};

const std::string kByIdLine = "StubBroker: Host process ( " + std::to_string(::getpid())
    + " ) is watched by its id and start time (the system gives no process handle: ";
const std::string kWaitingLine = "The crash report's file waits as ";
const std::string kUnlockedLine = "File locks are refused here (";

const RefusalCase kRefusalCases[] = {
    {"no process handles (EPERM)", {{Testing::Refused::ProcessHandles, EPERM}},
        {kByIdLine + "Operation not permitted)"}},
    {"no process handles (ENOSYS)", {{Testing::Refused::ProcessHandles, ENOSYS}},
        {kByIdLine + "Function not implemented)"}},
    {"no nameless files", {{Testing::Refused::NamelessFiles, EOPNOTSUPP}}, {kWaitingLine}},
    {"no file locks", {{Testing::Refused::FileLocks, ENOLCK}}, {kUnlockedLine}},
    {"none of them",
        {{Testing::Refused::ProcessHandles, EPERM}, {Testing::Refused::NamelessFiles, EOPNOTSUPP},
            {Testing::Refused::FileLocks, ENOLCK}},
        {kByIdLine + "Operation not permitted)", kWaitingLine, kUnlockedLine}},
};

class RefusedFeaturesTest : public Testing::RefusingLauncherTest
{
protected:
    void TearDown() override
    {
        unsetenv("VEMAR_REFUSE");
        RefusingLauncherTest::TearDown();
    }
    static int count(const std::string& text, const std::string& part)
    {
        int n = 0;
        for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
};

TEST_F(RefusedFeaturesTest, TheRunGoesOnToItsExactResult)
{
    const Case c = kRgb8;
    const PeerDocument doc = makeDocument(c);
    const auto expected = expectedBlocks(c, doc, true);
    for (const RefusalCase& r : kRefusalCases) {
        SCOPED_TRACE(r.name);
        std::string text;
        for (const Testing::Refusal& refusal : r.refusals) {
            text += text.empty() ? "" : ",";
            text += Testing::RefusalsText({refusal});
        }
        setenv("VEMAR_REFUSE", text.c_str(), 1);
        std::remove(logPath().c_str());
        const auto [result, end] = runInvert(doc);
        if (!result && end && end->signal == 0 && end->code == kNoFilter)
            GTEST_SKIP() << "the system refuses a filter of system calls here";
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
        EXPECT_EQ(result->result, 0);
        EXPECT_TRUE(result->blocks == expected) << "the result differs";
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->shellCode(), 0) << readFile(stderrPath());
        const std::string log = readFile(logPath());
        for (const std::string& line : r.lines)
            EXPECT_EQ(count(log, " C: " + line), 1) << line << "\n" << log;
        EXPECT_EQ(count(log, "cannot be watched"), 0) << log;
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
        EXPECT_TRUE(namesIn(folder() + "/VEMAR", ".crash.dmp").empty()) << "a report's file was left";
    }
}

// Where files without a name are refused, the report's file waits as a hidden file beside it; a run
// killed outright (SIGKILL) cannot remove its own. The next start removes it, where the system gives
// file locks by its lock and where it gives none by its name, which says whose it is: a live run's
// stays, whatever starts meanwhile, and the killed run's goes.
TEST_F(RefusedFeaturesTest, AKilledRunsWaitingReportFileGoesAtTheNextStart)
{
    const struct
    {
        const char* name;
        std::vector<Testing::Refusal> refusals;
    } cases[] = {
        {"no nameless files", {{Testing::Refused::NamelessFiles, EOPNOTSUPP}}},
        {"no nameless files, no file locks",
            {{Testing::Refused::NamelessFiles, EOPNOTSUPP}, {Testing::Refused::FileLocks, ENOLCK}}},
    };
    const Case c = kRgb8;
    const PeerDocument doc = makeDocument(c);
    const auto waitingFiles = [this] { return namesIn(folder() + "/VEMAR", ".crash.dmp."); };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        std::string text;
        for (const Testing::Refusal& refusal : r.refusals)
            text += (text.empty() ? "" : ",") + Testing::RefusalsText({refusal});
        setenv("VEMAR_REFUSE", text.c_str(), 1);
        {
            // A run that lives on, its file made: another run meanwhile leaves that file alone.
            AdobeIFace::Tessaly::TessalyPeer live;
            live.tendrilOptions.stderrPath = stderrPath();
            const bool started
                = Testing::startAndLoad(live, "PluginMain", VEMAR_PROBE_PLUGIN_PATH, -1, VEMAR_REFUSING_LAUNCHER_PATH);
            if (!started) {
                const auto end = live.waitTendrilEnd(20000);
                if (end && end->signal == 0 && end->code == kNoFilter)
                    GTEST_SKIP() << "the system refuses a filter of system calls here";
            }
            ASSERT_TRUE(started) << readFile(stderrPath()) << readFile(logPath());
            const std::vector<std::string> held = waitingFiles();
            ASSERT_EQ(held.size(), 1u) << Testing::joined(held);
            const auto [result, end] = runInvert(doc);
            ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
            EXPECT_EQ(end->shellCode(), 0);
            EXPECT_EQ(waitingFiles(), held) << "a live run's file was taken, or the run left its own";
            // Killed outright, the live run leaves its file.
            Platform::killProcess(live.tendrilPid());
            ASSERT_TRUE(live.waitTendrilEnd(20000).has_value());
            EXPECT_EQ(waitingFiles(), held);
        }
        const auto [result, end] = runInvert(doc);
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
        EXPECT_EQ(end->shellCode(), 0);
        EXPECT_TRUE(waitingFiles().empty()) << "left: " << Testing::joined(waitingFiles());
        // What the killed run left in the temporary folder goes as the fixture ends (where the
        // system gives no locks, a start-up leaves it: it cannot tell whose it is).
        removeFilesIn(tempPath());
    }
}

} // namespace
