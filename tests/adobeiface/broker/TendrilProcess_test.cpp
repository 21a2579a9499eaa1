// Tendril end to end: the peer plays Tessaly and the real Tendril process runs the conversation.

#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 20000; // guard against a hang, not a measurement
// Tendril notices a vanished Tessaly within about 200 ms; a bound of many times that only fails
// when it does not notice at all.
constexpr int kNoticeBound = 10000;

class TendrilProcessTest : public Testing::TendrilTest
{
protected:
    // Handshake and its answer; true when Tendril accepted.
    bool handshake(TessalyPeer& peer)
    {
        peer.writeHandshake();
        peer.startTendril(VEMAR_TENDRIL_PATH);
        if (!peer.waitForTendril())
            return false;
        const MessageHeader h = peer.header();
        int32_t status = -1;
        std::memcpy(&status, peer.payload(), 4);
        return h.code == kMsgHandshakeReply && h.length == kHandshakeReplyLength && h.request == 0 && status == 0
            && peer.payload()[4] == '\0';
    }
    // Load answered by 2003; the load result, or -1 when the exchange broke.
    int load(TessalyPeer& peer, const std::string& entry, const std::string& path)
    {
        peer.writeLoad(entry, path);
        peer.post();
        if (!peer.waitForTendril() || peer.header().code != kMsgLoadReply || peer.header().length != kLoadReplyLength)
            return -1;
        int32_t found = -1;
        std::memcpy(&found, peer.payload(), 4);
        return found;
    }
    // Handshake, load of the probe plug-in and an about request, with the probe told what to do
    // inside its about call; true when the request went out.
    bool startProbeAbout(TessalyPeer& peer, const char* action)
    {
        setenv("VEMAR_PROBE_ACTION", action, 1);
        if (!handshake(peer) || load(peer, "PluginMain", VEMAR_PROBE_PLUGIN_PATH) != 1)
            return false;
        peer.writeAbout(1);
        peer.post();
        return true;
    }
};

TEST_F(TendrilProcessTest, HandshakeLoadAboutAndOrderlyEnd)
{
    TessalyPeer peer;
    ASSERT_TRUE(handshake(peer));
    ASSERT_EQ(load(peer, "PluginMain", VEMAR_PROBE_PLUGIN_PATH), 1);
    peer.writeAbout(4242);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    EXPECT_EQ(peer.header().code, kMsgEnd);
    EXPECT_EQ(peer.header().length, 1);
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);

    const std::string report = readFile(reportPath());
    EXPECT_NE(report.find("selector 0\nwindow 4242\nbasic yes\ndata 0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("done"), std::string::npos);
}

// Start-up purges the swap files of processes that are gone and creates this process's own, named
// after its process id; an orderly end removes it. A running Tendril's file survives another's
// start-up.
TEST_F(TendrilProcessTest, SwapFilesAtStartUpAndEnd)
{
    const std::string stale = tempPath() + "/Vemar-7ffffffe.swap";
    const std::string unrelated = tempPath() + "/Vemar-notes.txt";
    for (const std::string& path : {stale, unrelated})
        std::ofstream(path) << "left behind";

    TessalyPeer first;
    ASSERT_TRUE(handshake(first));
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(unrelated));
    EXPECT_TRUE(exists(swapPathOf(first.tendrilPid())));

    TessalyPeer second;
    ASSERT_TRUE(handshake(second));
    EXPECT_TRUE(exists(swapPathOf(first.tendrilPid()))) << "a running process's file was purged";
    EXPECT_TRUE(exists(swapPathOf(second.tendrilPid())));

    for (TessalyPeer* peer : {&first, &second}) {
        ASSERT_EQ(load(*peer, "PluginMain", VEMAR_PROBE_PLUGIN_PATH), 1);
        peer->writeAbout(1);
        peer->post();
        ASSERT_TRUE(peer->waitForTendril());
        EXPECT_EQ(peer->waitTendrilExit(kExitBound), 0);
        EXPECT_FALSE(exists(swapPathOf(peer->tendrilPid())));
    }
    EXPECT_TRUE(exists(unrelated));
}

TEST_F(TendrilProcessTest, OtherProtocolVersionIsRefusedWithoutPosting)
{
    TessalyPeer peer;
    peer.writeHandshake(2);
    peer.startTendril(VEMAR_TENDRIL_PATH);
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    EXPECT_FALSE(peer.tendrilPosted());
    const MessageHeader h = peer.header();
    EXPECT_EQ(h.code, kMsgHandshakeReply);
    EXPECT_EQ(h.length, kHandshakeReplyLength);
    int32_t status = 0;
    std::memcpy(&status, peer.payload(), 4);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(peer.payload() + 4, "_WRONG PROTOCOL VERSION_");
    for (int i = 4 + 24; i < 4 + 1024; ++i)
        ASSERT_EQ(peer.payload()[i], 0) << "byte " << i;
}

TEST_F(TendrilProcessTest, LoadFailuresAnswerZeroAndEndAfterTheNextMessage)
{
    const struct
    {
        const char* entry;
        std::string path;
    } cases[] = {
        {"PluginMain", "/nonexistent/plugin.so"},
        {"NoSuchEntry", VEMAR_PROBE_PLUGIN_PATH},
        {"PluginMain", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " in " + c.path);
        TessalyPeer peer;
        ASSERT_TRUE(handshake(peer));
        EXPECT_EQ(load(peer, c.entry, c.path), 0);
        // Tendril waits for the next message and leaves it unread.
        peer.writeAbout(1);
        peer.post();
        EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
        EXPECT_FALSE(peer.tendrilPosted());
        EXPECT_FALSE(exists(reportPath()));
    }
}

TEST_F(TendrilProcessTest, ParametersKnownFlagAcceptsAnyNonZeroByte)
{
    TessalyPeer peer;
    ASSERT_TRUE(handshake(peer));
    peer.writeLoad("PluginMain", VEMAR_PROBE_PLUGIN_PATH, 2);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    int32_t found = 0;
    std::memcpy(&found, peer.payload(), 4);
    EXPECT_EQ(found, 1);
}

// Messages that break the protocol: Tendril ends with exit code 0, writes nothing more and never
// calls the plug-in.
TEST_F(TendrilProcessTest, ProtocolFaultsEndSilently)
{
    enum class After
    {
        Start,
        Handshake,
        Load
    };
    const struct
    {
        const char* what;
        After after;
        int32_t code;
        int32_t request;
        int32_t length;
    } cases[] = {
        {"unknown first code", After::Start, 1234, 0, 4},
        {"handshake of length 20", After::Start, kMsgHandshake, 0, 20},
        {"load before the handshake", After::Start, kMsgLoadPlugin, 0, kLoadLength},
        {"about before a load", After::Handshake, kMsgAbout, 0, kAboutLength},
        {"run before a load", After::Handshake, kMsgRunFilter, 0, 0},
        {"unknown code after the handshake", After::Handshake, 7777, 0, 0},
        {"load of length 621", After::Handshake, kMsgLoadPlugin, 0, 621},
        {"about of length 5", After::Load, kMsgAbout, 0, 5},
        {"negative length", After::Load, kMsgAbout, 0, -4},
        {"length past the mapping", After::Load, kMsgAbout, 0, 0x7FFFFFF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(reportPath().c_str());
        TessalyPeer peer;
        if (c.after == After::Start) {
            if (c.code == kMsgHandshake) {
                peer.writeHandshake();
                std::memcpy(peer.area() + 4, &c.length, 4);
            } else {
                peer.writeMessage(c.code, c.request, c.length);
                std::memcpy(peer.payload(), "\0", 1);
            }
            std::vector<char> before(peer.area(), peer.area() + 64);
            peer.startTendril(VEMAR_TENDRIL_PATH);
            EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
            EXPECT_EQ(std::memcmp(before.data(), peer.area(), before.size()), 0) << "Tendril wrote into the area";
        } else {
            ASSERT_TRUE(handshake(peer));
            if (c.after == After::Load) {
                ASSERT_EQ(load(peer, "PluginMain", VEMAR_PROBE_PLUGIN_PATH), 1);
            }
            peer.writeMessage(c.code, c.request, c.length, "\x01\0\0\0", 4);
            peer.post();
            EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
        }
        EXPECT_FALSE(peer.tendrilPosted());
        EXPECT_FALSE(exists(reportPath())) << readFile(reportPath());
    }
}

TEST_F(TendrilProcessTest, LoadFieldsMustEndInsideTheirFields)
{
    for (const int field : {0, 1}) {
        SCOPED_TRACE(field == 0 ? "entry" : "path");
        TessalyPeer peer;
        ASSERT_TRUE(handshake(peer));
        peer.writeLoad("PluginMain", VEMAR_PROBE_PLUGIN_PATH);
        if (field == 0)
            std::memset(peer.payload() + kLoadEntryOffset, 'A', kLoadEntryField);
        else
            std::memset(peer.payload() + kLoadPathOffset, 'B', kLoadPathField);
        peer.post();
        EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
        EXPECT_FALSE(peer.tendrilPosted());
    }
}

TEST_F(TendrilProcessTest, WrongArgumentCountReturnsMinusOne)
{
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"a", "b"}};
    for (const auto& arguments : argumentLists) {
        const int64_t pid = Platform::spawnProcess(VEMAR_TENDRIL_PATH, arguments);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Platform::waitForExit(pid, kExitBound), 255) << arguments.size() << " arguments";
    }
    EXPECT_FALSE(exists(logPath()));
    EXPECT_FALSE(exists(crashPath()));
    EXPECT_TRUE(::rmdir(tempPath().c_str()) == 0) << "a swap file stayed behind";
    ::mkdir(tempPath().c_str(), 0700);
}

// A name that names no mapping, and a lone Qt option that Qt takes away, both end as an uncaught
// exception in the crash guard: the report names the exception, standard error says where it is.
TEST_F(TendrilProcessTest, MissingMappingEndsThroughTheCrashGuard)
{
    for (const std::string& argument :
        {std::string("vemar_no_such_mapping_") + std::to_string(::getpid()), std::string("-reverse")}) {
        SCOPED_TRACE(argument);
        std::remove(crashPath().c_str());
        Platform::ChildOptions options;
        options.stderrPath = stderrPath();
        const int64_t pid = Platform::spawnProcess(VEMAR_TENDRIL_PATH, {argument}, options);
        const auto code = Platform::waitForExit(pid, kExitBound);
        ASSERT_TRUE(code.has_value());
        EXPECT_NE(*code, 0);
        const std::string report = readFile(crashPath());
        EXPECT_NE(report.find("uncaught exception: "), std::string::npos) << report;
        EXPECT_NE(report.find("Error opening file mapping object"), std::string::npos) << report;
        EXPECT_NE(report.find("backtrace:"), std::string::npos);
        const std::string err = readFile(stderrPath());
        EXPECT_NE(err.find("Unhandled exception! Crash dump saved.\nPlease send us the file " + crashPath()),
            std::string::npos)
            << err;
        EXPECT_NE(readFile(logPath()).find(" C: Unhandled exception! Crash dump saved.\r\n"), std::string::npos);
    }
}

TEST_F(TendrilProcessTest, PluginCrashWritesTheReportAndEnds)
{
    TessalyPeer peer;
    ASSERT_TRUE(startProbeAbout(peer, "crash"));
    const auto code = peer.waitTendrilExit(kExitBound);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    const std::string report = readFile(crashPath());
    EXPECT_NE(report.find("*** Tendril  ***\n"), std::string::npos) << report;
    EXPECT_NE(report.find("signal: 11 (SIGSEGV)\naddress: 0x0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("registers:\n  rip = 0x"), std::string::npos);
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
    EXPECT_NE(report.find("dump type: 0x1104"), std::string::npos);
    EXPECT_NE(report.find("threads:\n"), std::string::npos);
    const std::string log = readFile(logPath());
    EXPECT_TRUE(std::regex_search(log,
        std::regex("^Tendril  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d C: Unhandled "
                   "exception! Crash dump saved\\.\r\nPlease send us the file ")))
        << log;
}

// A fault or an abort in the plug-in: the report names the signal, the log says where it is, and
// the swap file goes with the process instead of waiting for the next start-up.
TEST_F(TendrilProcessTest, PluginFaultOrAbortReportsAndRemovesTheSwapFile)
{
    const struct
    {
        const char* action;
        const char* signal;
    } cases[] = {
        {"crash", "signal: 11 (SIGSEGV)\n"},
        {"abort", "signal: 6 (SIGABRT)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        std::remove(crashPath().c_str());
        std::remove(logPath().c_str());
        TessalyPeer peer;
        ASSERT_TRUE(startProbeAbout(peer, c.action));
        const std::string swap = swapPathOf(peer.tendrilPid());
        const auto code = peer.waitTendrilExit(kExitBound);
        ASSERT_TRUE(code.has_value());
        EXPECT_NE(*code, 0);
        EXPECT_NE(readFile(crashPath()).find(c.signal), std::string::npos) << readFile(crashPath());
        struct stat info;
        ASSERT_EQ(::stat(crashPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(readFile(logPath()).find(" C: Unhandled exception! Crash dump saved.\r\n"), std::string::npos)
            << readFile(logPath());
        EXPECT_FALSE(exists(swap)) << "the swap file stayed behind";
    }
}

// An exception out of the plug-in's about call fails that call as a plug-in error does: the log
// says so, the about request ends as every other does (2001) and so does the process.
TEST_F(TendrilProcessTest, PluginExceptionEndsTheLoopOrderly)
{
    TessalyPeer peer;
    ASSERT_TRUE(startProbeAbout(peer, "throw"));
    ASSERT_TRUE(peer.waitForTendril());
    EXPECT_EQ(peer.header().code, kMsgEnd);
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    const std::string log = readFile(logPath());
    EXPECT_NE(log.find("the plug-in let an exception out of selector 0 (probe plug-in failure)"), std::string::npos)
        << log;
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
}

TEST_F(TendrilProcessTest, SuitesThroughTheBasicSuite)
{
    TessalyPeer peer;
    ASSERT_TRUE(startProbeAbout(peer, "suites"));
    ASSERT_TRUE(peer.waitForTendril());
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    const std::string report = readFile(reportPath());
    EXPECT_NE(report.find("acquire SP Plug-ins Suite 5 = 0 record\n"), std::string::npos) << report;
    EXPECT_NE(report.find("acquire SP Plug-ins Suite 6 = 558452048 none\n"), std::string::npos) << report;
    EXPECT_NE(report.find("acquire SP Access Suite 3 = 0 record\n"), std::string::npos);
    EXPECT_NE(report.find("acquire sp access suite 3 = 558452048 none\n"), std::string::npos);
    EXPECT_NE(report.find("allocate = 0\nfree = 0\n"), std::string::npos);
    const std::string log = readFile(logPath());
    EXPECT_NE(log.find(" C: AcquireSuite( char* name = \"sp access suite\" ) : Unimplemented\r\n"), std::string::npos)
        << log;
}

TEST_F(TendrilProcessTest, PluginFileQueryIsServedByTessaly)
{
    TessalyPeer peer;
    ASSERT_TRUE(startProbeAbout(peer, "filespec"));
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgPluginFile);
    EXPECT_EQ(peer.header().request, 1);
    EXPECT_EQ(peer.header().length, 8);
    const std::string path = "/plug-ins/probe.8bf";
    peer.pluginFile.assign(path.begin(), path.end());
    ASSERT_TRUE(peer.serveRequest());
    EXPECT_EQ(peer.header().code, kMsgEnd);
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    EXPECT_NE(readFile(reportPath()).find("filespec = 0 /plug-ins/probe.8bf#"), std::string::npos)
        << readFile(reportPath());
}

// A callback whose exchange breaks may not throw through the plug-in: in a plug-in without unwind
// tables that would end Tendril in std::terminate with a crash report. The callback answers an
// error, the plug-in goes on to its end, and then Tendril ends as the broken exchange demands:
// exit code 0, nothing posted, one log line.
TEST_F(TendrilProcessTest, BrokenExchangeInACallbackNeverCrossesThePlugin)
{
    const struct
    {
        const char* what;
        int32_t code;
        int32_t request;
    } answers[] = {
        {"an answer that is no block", 9999, 0},
        {"a nested run while the plug-in runs", kMsgRunFilter, 1},
        {"a nested about while the plug-in runs", kMsgAbout, 1},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.what);
        std::remove(reportPath().c_str());
        std::remove(logPath().c_str());
        setenv("VEMAR_PROBE_ACTION", "filespec", 1);
        TessalyPeer peer;
        ASSERT_TRUE(handshake(peer));
        ASSERT_EQ(load(peer, "PluginMain", VEMAR_NO_UNWIND_PLUGIN_PATH), 1);
        peer.writeAbout(1);
        peer.post();
        ASSERT_TRUE(peer.waitForTendril());
        ASSERT_EQ(peer.header().code, kMsgPluginFile);
        peer.writeMessage(answer.code, answer.request, answer.code == kMsgAbout ? kAboutLength : 0);
        peer.post();
        EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
        EXPECT_FALSE(peer.tendrilPosted());
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        const std::string report = readFile(reportPath());
        EXPECT_NE(report.find("acquire = 0\nfilespec = -1\ndone 0\n"), std::string::npos) << report;
        EXPECT_NE(readFile(logPath()).find(
                      " C: StubBroker: a plug-in callback failed (selector 0); the conversation ends\r\n"),
            std::string::npos)
            << readFile(logPath());
    }
}

// The same plug-in's callbacks serve it as usual when nothing breaks.
TEST_F(TendrilProcessTest, PluginWithoutUnwindTablesIsServed)
{
    setenv("VEMAR_PROBE_ACTION", "suites", 1);
    TessalyPeer peer;
    ASSERT_TRUE(handshake(peer));
    ASSERT_EQ(load(peer, "PluginMain", VEMAR_NO_UNWIND_PLUGIN_PATH), 1);
    peer.writeAbout(1);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    EXPECT_EQ(peer.header().code, kMsgEnd);
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    const std::string report = readFile(reportPath());
    EXPECT_NE(report.find("selector 0\nacquire = 0\nallocate = 0\nfree = 0\ndone 0\n"), std::string::npos) << report;
}

// Tessaly dies in a process of its own while Tendril runs; Tendril becomes our child so that its
// end can be seen.
class TessalyDiesTest : public Testing::TendrilTest
{
protected:
    struct Outcome
    {
        std::optional<int> exitCode;
        int64_t peerPid = -1;
        int64_t tendrilPid = -1;
    };

    Outcome runPeerChild(const std::vector<std::string>& arguments)
    {
        Outcome outcome;
        EXPECT_TRUE(Platform::becomeChildSubreaper());
        // What is timed is how soon Tendril notices; the leak checker's scan at exit would add
        // seconds on a loaded machine, and leaks are checked by the other tests.
        const Testing::SavedVariable asan("ASAN_OPTIONS");
        const char* current = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(current != nullptr ? current : "") + ":detect_leaks=0").c_str(), 1);
        Platform::ChildOptions options;
        options.stdoutPath = folder() + "/child.out";
        outcome.peerPid = Platform::spawnProcess(VEMAR_PEER_CHILD_PATH, arguments, options);
        EXPECT_EQ(Platform::waitForExit(outcome.peerPid, kExitBound), 0);
        std::istringstream lines(readFile(options.stdoutPath));
        std::string name;
        long long tendril = -1;
        lines >> name >> tendril;
        EXPECT_GT(tendril, 0);
        outcome.tendrilPid = tendril;
        // Tessaly is gone now; Tendril notices within about 200 ms. This is a behaviour check on
        // a machine that may be loaded, not a measurement: only a miss by far fails.
        outcome.exitCode = Platform::waitForExit(tendril, kNoticeBound);
        if (!outcome.exitCode) {
            Platform::killProcess(tendril);
            Platform::waitForExit(tendril, kExitBound);
        }
        if (!name.empty())
            TessalyPeerCleanup(name);
        return outcome;
    }

    static void TessalyPeerCleanup(const std::string& name);
};

} // namespace

#include "adobeiface/exchange/NamedSemaphore.h"
#include "adobeiface/exchange/SharedMemory.h"
#include "platform/InterprocessSemaphore.h"
#include "platform/SharedMemoryRegion.h"

void TessalyDiesTest::TessalyPeerCleanup(const std::string& name)
{
    Platform::SharedMemoryRegion::remove(name);
    Platform::InterprocessSemaphore::remove(name + "_master");
    Platform::InterprocessSemaphore::remove(name + "_slave");
}

namespace {

TEST_F(TessalyDiesTest, WhileTendrilWaitsForItsAnswer)
{
    const Outcome outcome = runPeerChild({"waiting", VEMAR_TENDRIL_PATH});
    EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(TessalyDiesTest, WhileThePluginIsBusy)
{
    setenv("VEMAR_PROBE_ACTION", "busy", 1);
    const Outcome outcome = runPeerChild({"busy", VEMAR_TENDRIL_PATH, VEMAR_PROBE_PLUGIN_PATH, reportPath()});
    EXPECT_EQ(outcome.exitCode, kExitWorkerStillBusy);
    EXPECT_FALSE(exists(swapPathOf(outcome.tendrilPid))) << "the swap file stayed behind";
    const std::string log = readFile(logPath());
    const std::regex line("^Tendril  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d C: StubBroker: Host process \\( "
        + std::to_string(outcome.peerPid) + " \\) is not running anymore -- exiting\r\n$");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(TessalyDiesTest, WhileThePluginWaitsInACallback)
{
    setenv("VEMAR_PROBE_ACTION", "filespec", 1);
    const Outcome outcome = runPeerChild({"callback", VEMAR_TENDRIL_PATH, VEMAR_NO_UNWIND_PLUGIN_PATH});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    const std::string report = readFile(reportPath());
    EXPECT_NE(report.find("filespec = -1\ndone 0\n"), std::string::npos) << report;
    // Tessaly's end is the account, whichever thread saw it: the callback failed for it alone.
    const std::string log = readFile(logPath());
    const std::regex line("^Tendril  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d C: StubBroker: Host process \\( "
        + std::to_string(outcome.peerPid) + " \\) is not running anymore -- exiting\r\n$");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

} // namespace
