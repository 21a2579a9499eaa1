// Tendril's watch of Tessaly, through a handle on Tessaly's process taken at the handshake. In a
// process-id namespace of their own whose /proc is still the host's (a sandbox's usual start:
// unshare --pid --fork without --mount-proc), Tessaly, a peer in a process of its own, is the
// namespace's second process and Tendril its third, and there the /proc entries of those ids are
// other processes': Tessaly dies while Tendril runs, and Tendril sees it gone as anywhere else, as
// it knows its worker thread by its own id too. Where the system gives no process handles, Tendril
// watches Tessaly by its id and start time, and says so once.
//
// Two threads may see Tessaly's death first: the main thread's watch, and a wait of the exchange
// (the worker's, or the exchange thread's that holds a talk of the plug-in's). Which one does is
// the machine's pace; the account is the same whichever does: the log says once that Tessaly is
// gone, and nothing else of that end, and the exit code is the one the end's rule gives.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"
#include "platform/ChildProcess.h"
#include "platform/InterprocessSemaphore.h"
#include "platform/ProcessTable.h"
#include "platform/SharedMemoryRegion.h"
#include "support/PidNamespace.h"
#include "support/RefusedCalls.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Vemar;

namespace {

constexpr int kExitBound = 20000; // guard against a hang, not a measurement
// Tendril notices a vanished Tessaly within about 200 ms; a bound of many times that only fails
// when it does not notice at all.
constexpr int kNoticeBound = 10000;

struct DeathCase
{
    const char* mode; // the peer's scenario (PeerChildMain.cpp)
    const char* plugin; // the plug-in the peer loads, or null
    const char* action; // what the plug-in does in its about call
    int code; // Tendril's exit code
};

const DeathCase kDeaths[] = {
    // Tendril waits for Tessaly's answer: the conversation ends.
    {"waiting", nullptr, "", 0},
    // The plug-in is busy: Tendril ends at once.
    {"busy", VEMAR_PROBE_PLUGIN_PATH, "busy", kExitWorkerStillBusy},
    // The plug-in waits in a callback for Tessaly's answer, which the exchange's thread waits for:
    // the callback fails, the plug-in returns, and the conversation ends.
    {"callback", VEMAR_NO_UNWIND_PLUGIN_PATH, "filespec", 0},
};

// The log's one line for Tessaly's end, and nothing else of that end: no callback that failed for
// it, no other account. (A filter run's first use of the screen's profile says once that the
// platform names none, as every run does.)
::testing::AssertionResult saysTessalyGoneOnce(const std::string& log, int64_t tessaly)
{
    const std::regex gone("Tendril  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d C: StubBroker: Host process \\( "
        + std::to_string(tessaly) + " \\) is not running anymore -- exiting\r");
    const std::regex screen(
        "Tendril  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d C: Constant profile \\*SCREEN0 not found\r");
    std::istringstream lines(log);
    int told = 0;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, gone))
            ++told;
        else if (!std::regex_match(line, screen))
            return ::testing::AssertionFailure() << "the log says more of the end:\n" << log;
    }
    if (told != 1)
        return ::testing::AssertionFailure() << "the log tells Tessaly's end " << told << " times:\n" << log;
    return ::testing::AssertionSuccess();
}

class TessalyWatch : public Testing::TendrilTest
{
protected:
    // Runs the peer of the case as the namespace's second process, this test's process forked as
    // its first, which every process whose parent ends there is given to, Tendril among them: what
    // went wrong, empty when Tendril ended with the case's code within the bound.
    std::string peerDies(const DeathCase& c)
    {
        Platform::ChildOptions options;
        options.stdoutPath = folder() + "/child.out";
        std::vector<std::string> arguments{c.mode, VEMAR_TENDRIL_PATH};
        if (c.plugin != nullptr)
            arguments.insert(arguments.end(), {c.plugin, reportPath()});
        const int64_t peer = Platform::spawnProcess(VEMAR_PEER_CHILD_PATH, arguments, options);
        if (peer != 2)
            return "the peer is process " + std::to_string(peer) + ", not 2";
        const auto peerEnd = Platform::waitForExit(peer, kExitBound);
        if (peerEnd != 0)
            return "the peer ended with " + std::to_string(peerEnd.value_or(-1));
        std::istringstream lines(readFile(options.stdoutPath));
        std::string name;
        long long tendril = -1;
        lines >> name >> tendril;
        // Tendril, whose parent ended, is this process's child now.
        const auto end = Platform::waitForExitStatus(tendril, kNoticeBound);
        if (!end) {
            Platform::killProcess(tendril);
            Platform::waitForExit(tendril, kExitBound);
            return "Tendril did not notice that Tessaly is gone";
        }
        if (end->signal != 0 || end->code != c.code)
            return "Tendril ended with " + std::to_string(end->shellCode());
        return {};
    }
    // The swap files left in Tendril's temporary folder.
    std::vector<std::string> swapFilesLeft() const
    {
        std::vector<std::string> left;
        if (DIR* listing = ::opendir(tempPath().c_str())) {
            while (const dirent* entry = ::readdir(listing)) {
                if (std::string(entry->d_name).rfind("Vemar-", 0) == 0)
                    left.push_back(entry->d_name);
            }
            ::closedir(listing);
        }
        return left;
    }
};

TEST_F(TessalyWatch, InANamespaceWhoseProcIsAnothersTendrilSeesTessalyGone)
{
    // The leak checker stops a process's threads through the /proc entry of its id, which there is
    // another process's: it cannot run in such a namespace, and leaks are the other tests' matter.
    const Testing::SavedVariable asan("ASAN_OPTIONS");
    const char* current = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(current != nullptr ? current : "") + ":detect_leaks=0").c_str(), 1);
    for (const DeathCase& c : kDeaths) {
        SCOPED_TRACE(c.mode);
        setenv("VEMAR_PROBE_ACTION", c.action, 1);
        std::remove(logPath().c_str());
        const Testing::PidNamespaceRun run = Testing::RunInPidNamespace(1, [&] { return peerDies(c); });
        if (!run.made)
            GTEST_SKIP() << "no process-id namespace here: " << run.why;
        EXPECT_TRUE(run.succeeded) << run.why << readFile(stderrPath()) << readFile(logPath());
        // The exchange the peer left when it died, named in its output.
        std::istringstream lines(readFile(folder() + "/child.out"));
        std::string name;
        lines >> name;
        if (!name.empty()) {
            Platform::SharedMemoryRegion::remove(name);
            Platform::InterprocessSemaphore::remove(name + "_master");
            Platform::InterprocessSemaphore::remove(name + "_slave");
        }
        EXPECT_TRUE(saysTessalyGoneOnce(readFile(logPath()), 2));
        EXPECT_TRUE(swapFilesLeft().empty()) << "the swap file stayed behind";
    }
}

// Tessaly dies once a progress report of the plug-in's has reached it, and never answers: the round
// trip the plug-in's call began goes on on the exchange's thread after its first slice, and that
// thread's wait or the main thread's watch sees Tessaly gone. The report fails, the plug-in
// returns, and the conversation ends (exit code 0), with the one line of Tessaly's end.
TEST_F(TessalyWatch, ADeathDuringAProgressReportIsToldOnce)
{
    constexpr int kRuns = 4;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::remove(logPath().c_str());
        // A stand-in for Tessaly's process, which the handshake names.
        const pid_t tessaly = ::fork();
        ASSERT_GE(tessaly, 0);
        if (tessaly == 0) {
            for (;;)
                ::pause();
        }
        bool reported = false;
        std::optional<Platform::ExitStatus> end;
        {
            AdobeIFace::Tessaly::TessalyPeer peer;
            if (Testing::startAndLoad(peer, "ProgressFilter", VEMAR_FILTER_PLUGINS_PATH, tessaly)
                && peer.sendDocument(Testing::randomRgb8Document(64, 48, 13).blocks())) {
                peer.writeMessage(AdobeIFace::kMsgRunFilter, 0, 0);
                peer.post();
                // The plug-in's talks are served until its first progress report, which is left
                // unanswered.
                bool served = true;
                while (served && peer.waitForTendril(kExitBound) && peer.header().request == 1) {
                    reported = peer.header().code == AdobeIFace::kMsgProgress;
                    if (reported)
                        break;
                    served = peer.serveRequest();
                }
            }
            ::kill(tessaly, SIGKILL);
            ::waitpid(tessaly, nullptr, 0);
            end = peer.waitTendrilEnd(kExitBound);
        }
        ASSERT_TRUE(reported) << "no progress report came\n" << readFile(logPath());
        ASSERT_TRUE(end.has_value()) << "Tendril did not notice that Tessaly is gone";
        EXPECT_EQ(end->shellCode(), 0) << readFile(stderrPath());
        EXPECT_TRUE(saysTessalyGoneOnce(readFile(logPath()), tessaly));
    }
}

// Where the system gives no process handles (a kernel before 5.3 answers ENOSYS, a sandbox whose
// list of calls predates them EPERM), Tendril watches Tessaly by its id and start time, says so
// once, and sees it gone as anywhere else: Tessaly, a peer in a process of its own, dies while the
// plug-in is busy, and Tendril ends at once, its swap file removed.
TEST_F(TessalyWatch, WithoutProcessHandlesTessalyIsWatchedByItsId)
{
    constexpr int kNoFilter = 125; // the launcher's code where the system refuses the filter
    const Testing::SavedVariable refuse("VEMAR_REFUSE");
    const Testing::SavedVariable program("VEMAR_REFUSE_PROGRAM");
    // Tendril, whose parent dies, is given to this process, which reaps it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const int refusal : {EPERM, ENOSYS}) {
        SCOPED_TRACE(std::strerror(refusal));
        setenv("VEMAR_REFUSE", Testing::RefusalsText({{Testing::Refused::ProcessHandles, refusal}}).c_str(), 1);
        setenv("VEMAR_REFUSE_PROGRAM", VEMAR_TENDRIL_PATH, 1);
        setenv("VEMAR_PROBE_ACTION", "busy", 1);
        std::remove(logPath().c_str());
        Platform::ChildOptions options;
        options.stdoutPath = folder() + "/child.out";
        const int64_t peer = Platform::spawnProcess(VEMAR_PEER_CHILD_PATH,
            {"busy", VEMAR_REFUSING_LAUNCHER_PATH, VEMAR_PROBE_PLUGIN_PATH, reportPath()}, options);
        ASSERT_GT(peer, 0);
        const auto peerEnd = Platform::waitForExit(peer, kExitBound);
        std::istringstream lines(readFile(options.stdoutPath));
        std::string name;
        long long tendril = -1;
        lines >> name >> tendril;
        ASSERT_GT(tendril, 0) << "the peer did not start Tendril";
        const auto end = Platform::waitForExitStatus(tendril, kNoticeBound);
        if (!end) {
            Platform::killProcess(tendril);
            Platform::waitForExit(tendril, kExitBound);
        }
        if (!name.empty()) {
            Platform::SharedMemoryRegion::remove(name);
            Platform::InterprocessSemaphore::remove(name + "_master");
            Platform::InterprocessSemaphore::remove(name + "_slave");
        }
        ASSERT_TRUE(end.has_value()) << "Tendril did not notice that Tessaly is gone: " << readFile(logPath());
        if (end->signal == 0 && end->code == kNoFilter) {
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
            GTEST_SKIP() << "the system refuses a filter of system calls here";
        }
        EXPECT_EQ(peerEnd, std::optional<int>(0));
        EXPECT_EQ(end->shellCode(), kExitWorkerStillBusy) << readFile(stderrPath()) << readFile(logPath());
        const std::regex log("^Tendril  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d C: StubBroker: Host process \\( "
            + std::to_string(peer) + " \\) is watched by its id and start time \\(the system gives no process handle: "
            + std::strerror(refusal)
            + "\\)\r\n"
              "Tendril  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d C: StubBroker: Host process \\( "
            + std::to_string(peer) + " \\) is not running anymore -- exiting\r\n$");
        EXPECT_TRUE(std::regex_match(readFile(logPath()), log)) << readFile(logPath());
        EXPECT_TRUE(swapFilesLeft().empty()) << "the swap file stayed behind";
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The question by id, taken and let go: this process runs; a child that has ended, reaped or not,
// an id of no process and ids outside 1..INT_MAX count as gone.
TEST(IsHostAlive, OnlyARunningProcessOfThatIdIsAlive)
{
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(ended), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(AdobeIFace::Stub::IsHostAlive(ended)) << "a zombie";
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

    const struct
    {
        int64_t id;
        bool alive;
    } cases[] = {{::getpid(), true}, {ended, false}, {0, false}, {-1, false}, {int64_t(1) << 32, false},
        {int64_t(::getpid()) + (int64_t(1) << 32), false}};
    for (const auto& c : cases)
        EXPECT_EQ(AdobeIFace::Stub::IsHostAlive(c.id), c.alive) << c.id;
}

} // namespace
