// A stop of the process is no fault of the plug-in's: Tendril stopped (SIGSTOP, as a terminal's
// Ctrl-Z or kill -STOP stops it) for longer than the bound on the run's close, while the close
// waits for a thread of the plug-in's whose talk serves its events (a timer of the plug-in's, which
// returns after the stop), then continued: the run ends as it would have without the stop, with
// its result and exit code 0, and the log says nothing of a close held by plug-in code. Tendril
// sets no SIGCONT handler (which would end the plug-in's sleeps and polls early with EINTR at every
// continuation) and blocks SIGCONT in none of its threads, the plug-in's among them (which would
// keep the continuation from a handler of the plug-in's own). The plug-in is StoppedInCallback
// (StuckCallbackPlugin.cpp).

#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr auto kWatchBound = std::chrono::seconds(60); // guard against a hang, not a measurement

// Answers the plug-in thread's progress report once the talk's timer has fired, so that the talk
// serves the thread's events; says "go on" to every cancel test.
class FiredPeer final : public TessalyPeer
{
public:
    explicit FiredPeer(std::string firedPath)
        : firedPath_(std::move(firedPath))
    { }

protected:
    void requestServed(int32_t code) override
    {
        if (code != kMsgProgress)
            return;
        const auto bound = std::chrono::steady_clock::now() + kWatchBound;
        while (::access(firedPath_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    std::string firedPath_;
};

// The process id the plug-in records once the close has begun, 0 until then.
pid_t closingProcess(const std::string& report)
{
    std::ifstream in(report);
    std::string word;
    while (in >> word)
        if (word == "closing" && in >> word)
            return static_cast<pid_t>(std::stol(word));
    return 0;
}

bool isStopped(pid_t process)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

class RunCloseStopTest : public Testing::ProcessEndTest
{
protected:
    // Stops Tendril once the close has begun, for longer than its bound, continues it and says so;
    // notes the threads Tendril had then that blocked SIGCONT, and the process's handler for it.
    static void stopDuringTheClose(
        const std::string& report, std::vector<std::string>* blockingContinuations, bool* handlingContinuations)
    {
        const auto bound = std::chrono::steady_clock::now() + kWatchBound;
        pid_t tendril = 0;
        while ((tendril = closingProcess(report)) == 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (tendril == 0)
            return;
        ::kill(tendril, SIGSTOP);
        while (!isStopped(tendril) && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto continuationBit = [](const std::string& line, const char* field) {
            return line.rfind(field, 0) == 0
                && (std::stoull(line.substr(std::string(field).size()), nullptr, 16) >> (SIGCONT - 1) & 1) != 0;
        };
        const std::string tasks = "/proc/" + std::to_string(tendril) + "/task";
        for (const std::string& task : namesIn(tasks)) {
            std::ifstream status(tasks + "/" + task + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (continuationBit(line, "SigBlk:"))
                    blockingContinuations->push_back(task);
                if (continuationBit(line, "SigCgt:"))
                    *handlingContinuations = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Stub::kRunCloseBoundMs + 500));
        ::kill(tendril, SIGCONT);
        std::ofstream(report + ".continued").close();
    }
};

TEST_F(RunCloseStopTest, AStopLongerThanTheBoundDuringTheCloseEndsTheRunAsWithoutIt)
{
    FiredPeer peer(reportPath() + ".fired");
    peer.tendrilOptions.stderrPath = stderrPath();
    peer.cancelAnswer = 0;
    std::vector<std::string> blockingContinuations;
    bool handlingContinuations = false;
    std::thread watch(stopDuringTheClose, reportPath(), &blockingContinuations, &handlingContinuations);
    const auto result = Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, VEMAR_STUCK_CALLBACK_PLUGIN_PATH,
        "StoppedInCallback", Testing::randomRgb8Document(64, 32, 7));
    watch.join();
    const std::string report = readFile(reportPath());
    ASSERT_TRUE(result.has_value()) << "no result; the plug-in recorded:\n"
                                    << report << readFile(stderrPath()) << readFile(logPath());
    EXPECT_EQ(result->result, 0);
    expectCleanExit(peer.waitTendrilEnd(static_cast<int>(std::chrono::milliseconds(kWatchBound).count())));
    EXPECT_NE(report.find("returned"), std::string::npos) << report;
    const std::string log = readFile(logPath());
    EXPECT_EQ(log.find("the run's close still waits"), std::string::npos) << log;
    EXPECT_TRUE(blockingContinuations.empty())
        << "threads blocking SIGCONT: " << Testing::joined(blockingContinuations);
    EXPECT_FALSE(handlingContinuations);
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
}

} // namespace
