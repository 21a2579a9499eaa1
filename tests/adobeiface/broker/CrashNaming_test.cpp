// What the real Tendril's crash report names and whose crash it is. A module that plug-in code
// unloads, with another mapped where it lay, is not named for a crash in the other; a crash on a
// plug-in thread whose alternate signal stack is small is reported whole, its frame in a module the
// plug-in loaded itself named from the memory map; a child the plug-in forks that crashes is a
// process of its own: the parent's report and log stay as they were, and the run ends as it would
// have.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement

class CrashNamingTest : public Testing::ProcessEndTest
{
protected:
    // Runs the filter of `entry`, which crashes, over a small document: how Tendril ended.
    std::optional<Platform::ExitStatus> runCrashing(const char* entry)
    {
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        if (!Testing::startAndLoad(peer, entry, VEMAR_CRASH_END_PLUGINS_PATH)
            || !peer.sendDocument(Testing::randomRgb8Document(64, 32, 55).blocks())) {
            ADD_FAILURE() << entry << " was not loaded or given its document";
            return std::nullopt;
        }
        peer.writeMessage(kMsgRunFilter, 0, 0);
        peer.post();
        return peer.waitTendrilEnd(kExitBound);
    }
};

TEST_F(CrashNamingTest, AModuleUnloadedIsNotNamedForTheOneInItsPlace)
{
    {
        const auto end = runCrashing("CrashInReplacedModule");
        ASSERT_TRUE(end.has_value()) << "Tendril did not end";
        EXPECT_NE(end->shellCode(), 0);
    }
    ASSERT_NE(readFile(reportPath()).find("same place\n"), std::string::npos)
        << "the second module was not mapped where the first lay: " << readFile(reportPath());
    const std::string report = readFile(crashPath());
    const std::size_t backtrace = report.find("backtrace:\n");
    ASSERT_NE(backtrace, std::string::npos) << report;
    const std::string frames = report.substr(backtrace, report.find("threads:\n", backtrace) - backtrace);
    EXPECT_NE(frames.find("/replacing_module.so(+0x"), std::string::npos) << frames;
    EXPECT_EQ(frames.find("unloaded_module"), std::string::npos) << frames;
}

TEST_F(CrashNamingTest, ACrashOnAPluginThreadsSmallSignalStackIsReportedWhole)
{
    {
        const auto end = runCrashing("CrashOnSmallSignalStack");
        ASSERT_TRUE(end.has_value()) << "Tendril did not end";
        EXPECT_NE(end->shellCode(), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (In a sanitizer build the sanitizer's report of the crash ends the process.)
        EXPECT_EQ(end->signal, SIGSEGV) << "exit code " << end->code;
#endif
    }
    ASSERT_NE(readFile(reportPath()).find("small signal stack\n"), std::string::npos) << readFile(reportPath());
    const std::string report = readFile(crashPath());
    const std::size_t backtrace = report.find("backtrace:\n");
    ASSERT_NE(backtrace, std::string::npos) << report << readFile(stderrPath());
    const std::string frames = report.substr(backtrace, report.find("threads:\n", backtrace) - backtrace);
    EXPECT_NE(frames.find("/late_module.so(+0x"), std::string::npos) << report;
    EXPECT_NE(report.find("threads:\n", backtrace), std::string::npos) << "the report was cut:\n" << report;
    EXPECT_NE(readFile(logPath()).find(" C: Unhandled exception! Crash dump saved.\r\n"), std::string::npos)
        << readFile(logPath()) << readFile(stderrPath());
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
}

TEST_F(CrashNamingTest, AForkedChildsCrashIsItsOwn)
{
    TessalyPeer peer;
    peer.tendrilOptions.stderrPath = stderrPath();
    const auto result = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, VEMAR_CRASH_END_PLUGINS_PATH,
        "ForkCrashInCall", Testing::randomRgb8Document(64, 32, 55));
    ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
    EXPECT_EQ(result->result, 0);
    // Standard error may hold the child's own report of its crash, a sanitizer's in such a build.
    const auto end = peer.waitTendrilEnd(kExitBound);
    ASSERT_TRUE(end.has_value()) << "Tendril did not end";
    EXPECT_EQ(end->shellCode(), 0) << readFile(stderrPath());
    // By the signal, or by a sanitizer's report built into the child.
    EXPECT_NE(readFile(reportPath()).find("child ended "), std::string::npos) << readFile(reportPath());
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    EXPECT_EQ(readFile(logPath()).find("Unhandled exception"), std::string::npos) << readFile(logPath());
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
}

} // namespace
