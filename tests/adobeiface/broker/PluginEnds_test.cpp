// The other ways plug-in code ends the process or a part of it, run by the real Tendril: the C
// library's functions that print a message and end through an exit of their own (the err family,
// error and error_at_line), an end of the thread that calls the plug-in by the system call alone,
// an exit from one of Tendril's own libraries that plug-in code called (Qt's), a child the plug-in
// forks that ends through exit, and a tree deeper than a walk's stack in Tendril's runtime folder.
// Each is the run's own end: a line that says what happened and where, the exit code of a plug-in's
// end (5) or the run's own result, and nothing left behind.

#include "PluginEndRuns.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement

class PluginEndsTest : public Testing::PluginEndRunTest
{
protected:
    void TearDown() override
    {
        unsetenv("VEMAR_PROBE_STATUS");
        // What a failed case left (a deep tree) goes, so that the fixture can empty the folder.
        std::error_code ignored;
        for (const std::string& name : leftInTemp())
            std::filesystem::remove_all(tempPath() + "/" + name, ignored);
        Testing::PluginEndRunTest::TearDown();
    }

    // Ended with exit code 5 and the log's line, nothing run under Tendril's threads, nothing left
    // in the temporary folder (the peer's own objects go with the peer).
    void expectPluginsEnd(const std::optional<Platform::ExitStatus>& end, const std::string& line)
    {
        ASSERT_TRUE(end.has_value()) << "Tendril did not end";
        EXPECT_EQ(end->signal, 0) << readFile(stderrPath()) << readFile(crashPath());
        EXPECT_EQ(end->code, kExitPluginEnded) << readFile(stderrPath()) << readFile(logPath());
        EXPECT_NE(readFile(logPath()).find(" C: " + line + "\r\n"), std::string::npos)
            << readFile(logPath()) << readFile(stderrPath());
        const std::string report = readFile(reportPath());
        for (const char* handler : {"exit handler", "quick exit handler", "static destructor"})
            EXPECT_EQ(report.find(handler), std::string::npos) << report;
        EXPECT_EQ(readFile(stderrPath()).find("Sanitizer"), std::string::npos) << readFile(stderrPath());
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
};

struct LibraryEnd
{
    const char* call;
    int status;
    const char* printed; // what the C library's own function prints to standard error
};

const LibraryEnd kLibraryEnds[] = {
    {"err", 7, "ending with err: No such file or directory\n"},
    {"errx", 7, "ending with errx\n"},
    {"errx", 0, "ending with errx\n"},
    {"verr", 7, "ending with verr: No such file or directory\n"},
    {"verrx", 7, "ending with verrx\n"},
    {"error", 7, "ending with error: No such file or directory\n"},
    {"error_at_line", 7, ":plug-in.c:12: ending with error_at_line: No such file or directory\n"},
};

TEST_F(PluginEndsTest, TheCLibrarysOwnEndsAreTendrilsOwn)
{
    for (const char* entry : {"ExitInCall", "ExitFromThread"}) {
        for (const LibraryEnd& end : kLibraryEnds) {
            SCOPED_TRACE(std::string(entry) + " with " + end.call + "(" + std::to_string(end.status) + ")");
            setenv("VEMAR_PROBE_ACTION", end.call, 1);
            setenv("VEMAR_PROBE_STATUS", std::to_string(end.status).c_str(), 1);
            std::string name;
            {
                TessalyPeer peer;
                name = peer.name();
                const auto ended = runToItsEnd(peer, entry);
                expectPluginsEnd(ended,
                    std::string("StubBroker: plug-in code ended the process with ") + end.call + "("
                        + std::to_string(end.status) + "); exit code 5");
            }
            EXPECT_TRUE(sharedMemoryOf(name).empty()) << "left behind: " << Testing::joined(sharedMemoryOf(name));
            EXPECT_NE(readFile(reportPath()).find(std::string("calling ") + end.call + "\n"), std::string::npos)
                << readFile(reportPath());
            EXPECT_NE(readFile(stderrPath()).find(end.printed), std::string::npos) << readFile(stderrPath());
        }
    }
}

// The thread is gone with nothing of its own end run: Tendril notices and ends.
TEST_F(PluginEndsTest, AWorkerEndedByTheSystemCallEndsTheRun)
{
    TessalyPeer peer;
    const auto ended = runToItsEnd(peer, "RawExitInCall");
    expectPluginsEnd(ended, "StubBroker: the worker thread ended inside plug-in code without returning; exit code 5");
    EXPECT_NE(readFile(reportPath()).find("ending the thread\n"), std::string::npos) << readFile(reportPath());
}

// Qt prints its version and ends the process from its own library: the line names the library.
TEST_F(PluginEndsTest, AnExitFromALibraryOfTendrilsNamesTheLibrary)
{
    TessalyPeer peer;
    expectQtsExitNamed(runToItsEnd(peer, "QtExitInCall"));
}

// The child ends as the plug-in asked, its exit handlers and destructors run (it is a process of
// its own), but the swap file and the runtime folder stay the parent's: the run goes on with them.
TEST_F(PluginEndsTest, AForkedChildsExitLeavesTheParentsFiles)
{
    TessalyPeer peer;
    peer.tendrilOptions.stderrPath = stderrPath();
    const auto result = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, VEMAR_PROCESS_END_PLUGINS_PATH,
        "ForkExitInCall", Testing::randomRgb8Document(64, 32, 55));
    ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
    EXPECT_EQ(result->result, 0);
    const auto end = peer.waitTendrilEnd(kExitBound);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->shellCode(), 0) << readFile(stderrPath()) << readFile(logPath());
    const std::string report = readFile(reportPath());
    // Its code is 3, unless a leak checker built into the child reports what the parent's threads
    // held as lost.
    EXPECT_NE(report.find("child ended "), std::string::npos) << report;
    EXPECT_NE(report.find("swap file kept\n"), std::string::npos) << report;
    EXPECT_EQ(readFile(logPath()).find("ended the process"), std::string::npos) << readFile(logPath());
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
}

// Made level by level through open folders.
void makeTree(const std::string& top, int depth)
{
    std::filesystem::create_directories(top);
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && at >= 0; ++level) {
        ::mkdirat(at, "d", 0700);
        const int inner = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = inner;
    }
    ASSERT_GE(at, 0);
    ::close(::openat(at, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::close(at);
}

// A tree of 40 folders that the plug-in makes in Tendril's runtime folder goes with it at the end,
// and one that a killed Tendril left in its runtime folder goes at the next start-up.
TEST_F(PluginEndsTest, ADeepTreeGoesWhole)
{
    for (const bool leftBefore : {false, true}) {
        SCOPED_TRACE(leftBefore ? "left by a killed Tendril" : "made by the plug-in");
        if (leftBefore) {
            ASSERT_NO_FATAL_FAILURE(makeTree(tempPath() + "/Vemar-runtime-Ab12Cd", 40));
        }
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        const auto result = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH,
            VEMAR_PROCESS_END_PLUGINS_PATH, "DeepTreeInCall", Testing::randomRgb8Document(64, 32, 55));
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
        expectCleanExit(peer.waitTendrilEnd(kExitBound));
        EXPECT_NE(readFile(reportPath()).find("deep tree made\n"), std::string::npos) << readFile(reportPath());
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
}

} // namespace
