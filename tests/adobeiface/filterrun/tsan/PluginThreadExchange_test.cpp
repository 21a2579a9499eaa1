// Plug-ins whose own threads report progress, test for cancel and use the descriptor registry, each
// a conversation with Tessaly over the one message area, run by the real Tendril: beside the run's
// own calls of the same kind, every call reaches Tessaly whole and once, and the result whole, also
// when Tessaly answers late and the talk under way serves the worker's events meanwhile; after
// the plug-in's last call (of a run, or of an about request) such calls no longer reach Tessaly,
// so that nothing cuts into the result and the end, and the process ends as the run decided. Run
// once more under ThreadSanitizer (Tendril and the plug-ins built with it), where a race in Tendril
// ends it at once with ThreadSanitizer's report.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kRuns = 3;
// The about call ends quickly: a thread that cuts into its end does so in about half the runs.
constexpr int kAboutRuns = 6;
constexpr int kExitBound = 60000; // guard against a hang, not a measurement
// How often each talk beside a late answer is tried.
constexpr int kLateRuns = 4;

// A peer that answers each request 60 to 100 ms late, past Tendril's first wait slice of 50 ms, so
// that the talk under way serves its thread's events meanwhile, as for a busy Tessaly. Once the
// first progress report has arrived it leaves the file that the plug-in's other talk waits for.
class LatePeer final : public TessalyPeer
{
public:
    explicit LatePeer(std::string askedPath)
        : askedPath_(std::move(askedPath))
    {
        std::remove(askedPath_.c_str());
    }
    ~LatePeer() override { std::remove(askedPath_.c_str()); }

protected:
    void requestServed(int32_t code) override
    {
        if (code == kMsgProgress && !asked_) {
            asked_ = true;
            if (FILE* file = std::fopen(askedPath_.c_str(), "w"))
                std::fclose(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 10 * (answers_++ % 5)));
    }

private:
    std::string askedPath_;
    bool asked_ = false;
    int answers_ = 0;
};

class PluginThreadExchangeTest : public Testing::TendrilTest
{
protected:
    // What the plug-ins make of a document: every sample inverted.
    static void expectInverted(const PeerDocument& doc, const TessalyPeer::RunResult& result)
    {
        ASSERT_EQ(result.blocks.size(), 4u);
        Testing::expectChannelsCameBack(doc, result, [](std::size_t, uint8_t in) { return uint8_t(255 - in); });
    }
    // Tendril ended as a run that went well ends, and wrote nothing after its end message.
    void expectOrderlyEnd(TessalyPeer& peer)
    {
        expectCleanExit(peer.waitTendrilEnd(kExitBound));
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_FALSE(peer.tendrilPosted()) << "Tendril posted a message after its end";
    }
    // A peer for one run: the last run's report gone, Tendril's messages to their file.
    void prepare(TessalyPeer& peer)
    {
        std::remove(reportPath().c_str());
        peer.tendrilOptions.stderrPath = stderrPath();
    }
    // The whole run of entry over doc.
    std::optional<TessalyPeer::RunResult> runFilter(TessalyPeer& peer, const char* entry, const PeerDocument& doc)
    {
        prepare(peer);
        return Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_EXCHANGE_THREAD_PLUGINS_PATH, entry, doc);
    }
    std::string protocolFault()
    {
        return "Tessaly met a protocol fault\n" + readFile(stderrPath()) + readFile(reportPath());
    }
    // The counts of a report line, in order, or none when the line does not match.
    static std::optional<std::vector<int64_t>> counts(const std::string& report, const std::string& pattern)
    {
        std::smatch found;
        if (!std::regex_search(report, found, std::regex(pattern)))
            return std::nullopt;
        std::vector<int64_t> values;
        for (std::size_t i = 1; i < found.size(); ++i)
            values.push_back(std::stoll(found[i].str()));
        return values;
    }
};

// Two threads of the plug-in's report progress, test for cancel and ask the registry for a key
// Tessaly holds while its main thread walks bands, reporting progress and testing for cancel after
// each: each conversation is Tessaly's once and answered as Tessaly answered it.
TEST_F(PluginThreadExchangeTest, ConversationsOfThePluginsThreadsBesideTheRunsOwnEachReachTessalyWhole)
{
    const PeerDocument doc = Testing::randomRgb8Document(512, 512, 23);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        TessalyPeer peer;
        // An empty descriptor.
        peer.registry["vemar.present"] = std::vector<uint8_t>(6, 0);
        const auto result = runFilter(peer, "TalkAlongside", doc);
        ASSERT_TRUE(result.has_value()) << protocolFault();
        expectOrderlyEnd(peer);
        EXPECT_EQ(result->result, 0);
        const std::string report = readFile(reportPath());
        const auto calls
            = counts(report, "^calls: progress (\\d+) cancel (\\d+) registry (\\d+)\nwrong answers 0\ndone\n$");
        ASSERT_TRUE(calls.has_value()) << report;
        const auto& c = *calls;
        const auto& served = peer.served();
        EXPECT_EQ(int64_t(served.progressReports), c[0]);
        EXPECT_EQ(int64_t(served.cancelTests), c[1]);
        EXPECT_EQ(int64_t(served.requests), c[0] + c[1] + c[2]);
        expectInverted(doc, *result);
    }
}

// A thread of the plug-in's registers a descriptor while the run's progress report waits for
// Tessaly's late answer, and the run registers it while the thread's report waits: neither thread
// is inside an event, nor waited for by one, so the registration waits its turn, and Tessaly
// stores the descriptor.
TEST_F(PluginThreadExchangeTest, ARegistrationBesideALateAnsweredProgressReportWaitsItsTurnAndReachesTessaly)
{
    const PeerDocument doc = Testing::randomRgb8Document(16, 16, 5);
    for (const char* entry : {"ThreadRegistersWhileRunReports", "RunRegistersWhileThreadReports"}) {
        for (int run = 0; run < kLateRuns; ++run) {
            SCOPED_TRACE(std::string(entry) + " " + std::to_string(run));
            LatePeer peer(reportPath() + ".asked");
            const auto result = runFilter(peer, entry, doc);
            ASSERT_TRUE(result.has_value()) << protocolFault();
            expectOrderlyEnd(peer);
            EXPECT_EQ(result->result, 0);
            EXPECT_EQ(readFile(reportPath()), "register 0\ndone\n") << readFile(stderrPath());
            EXPECT_EQ(peer.registry.count("vemar.kept"), 1u);
            EXPECT_EQ(peer.served().progressReports, 1u);
            EXPECT_EQ(peer.served().requests, 2u);
        }
    }
}

// A thread of the plug-in's reports progress and tests for cancel 40 times each while the run
// reports progress 40 times, every answer late: each talk waits its turn, and all reach Tessaly.
TEST_F(PluginThreadExchangeTest, ProgressAndCancelTestsBesideTheRunsLateAnsweredReportsEachReachTessaly)
{
    const PeerDocument doc = Testing::randomRgb8Document(16, 16, 5);
    LatePeer peer(reportPath() + ".asked");
    const auto result = runFilter(peer, "ThreadReportsBesideRun", doc);
    ASSERT_TRUE(result.has_value()) << protocolFault();
    expectOrderlyEnd(peer);
    EXPECT_EQ(result->result, 0);
    EXPECT_EQ(readFile(reportPath()), "calls: progress 80 cancel 40\nwrong answers 0\ndone\n");
    EXPECT_EQ(peer.served().progressReports, 80u);
    EXPECT_EQ(peer.served().cancelTests, 40u);
    EXPECT_EQ(peer.served().requests, 120u);
}

// A thread of the plug-in's reports progress, tests for cancel and registers a descriptor without
// end: once the plug-in's last call has returned, its cancel test answers "cancel", its
// registrations fail with -1 and none of its calls reaches Tessaly any more, while the result goes
// out whole.
TEST_F(PluginThreadExchangeTest, ALeftoverThreadsConversationsStopAtTheRunsEndAndTheResultGoesOutWhole)
{
    // Large enough that the result takes a while to go out.
    const PeerDocument doc = Testing::randomRgb8Document(1024, 1024, 23);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        TessalyPeer peer;
        const auto result = runFilter(peer, "TalkAfterTheRun", doc);
        ASSERT_TRUE(result.has_value()) << protocolFault();
        expectOrderlyEnd(peer);
        EXPECT_EQ(result->result, 0);
        const std::string report = readFile(reportPath());
        const auto calls
            = counts(report, "^done\nafter the run: register -1, before it: cancel (\\d+) registry (\\d+)\n$");
        ASSERT_TRUE(calls.has_value()) << report;
        const auto& c = *calls;
        const auto& served = peer.served();
        EXPECT_GT(c[0], 0) << "the thread never talked during the run";
        EXPECT_EQ(int64_t(served.cancelTests), c[0]);
        // Each cancel test followed a progress report; the one before the cancel test that found
        // the run over may have come before the end or after it.
        EXPECT_GE(int64_t(served.progressReports), c[0]);
        EXPECT_LE(int64_t(served.progressReports), c[0] + 1);
        EXPECT_EQ(int64_t(served.requests - served.progressReports - served.cancelTests), c[1]);
        expectInverted(doc, *result);
    }
}

// The same after an about request: the end message reaches Tessaly alone.
TEST_F(PluginThreadExchangeTest, ALeftoverThreadOfTheAboutCallDoesNotCutIntoItsEnd)
{
    for (int run = 0; run < kAboutRuns; ++run) {
        SCOPED_TRACE(run);
        TessalyPeer peer;
        prepare(peer);
        ASSERT_TRUE(Testing::startAndLoad(peer, "TalkAfterTheAbout", VEMAR_EXCHANGE_THREAD_PLUGINS_PATH));
        peer.writeAbout(1);
        peer.post();
        ASSERT_TRUE(peer.waitForTendril());
        while (peer.header().request == 1)
            ASSERT_TRUE(peer.serveRequest()) << "Tessaly met a protocol fault\n" << readFile(stderrPath());
        EXPECT_EQ(peer.header().code, kMsgEnd);
        EXPECT_EQ(peer.header().length, kByteMessageLength);
        expectOrderlyEnd(peer);
        EXPECT_GT(peer.served().cancelTests, 0u) << "the thread never talked during the about call";
        EXPECT_EQ(peer.served().requests, peer.served().progressReports + peer.served().cancelTests);
        EXPECT_EQ(readFile(reportPath()).rfind("done\n", 0), 0u) << readFile(reportPath());
    }
}

// A conversation of the plug-in's thread between the plug-in's calls (while the host serves the band
// the start call asked for), which Tessaly answers with a request to run the filter: served, that
// run would call the plug-in again, on the plug-in's thread, beside the run under way. It is a
// protocol fault, as during a call: the plug-in is not called again, nothing more is sent and the
// process ends with exit code 0.
TEST_F(PluginThreadExchangeTest, ARunAskedInAConversationOfThePluginsThreadBetweenItsCallsIsAProtocolFault)
{
    // Large enough that the host serves the band for a while.
    const PeerDocument doc = Testing::randomRgb8Document(2048, 2048, 23);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        TessalyPeer peer;
        prepare(peer);
        ASSERT_TRUE(Testing::startAndLoad(peer, "TalkBetweenCalls", VEMAR_EXCHANGE_THREAD_PLUGINS_PATH));
        ASSERT_TRUE(peer.sendDocument(doc.blocks()));
        peer.writeMessage(kMsgRunFilter, 0, 0);
        peer.post();
        ASSERT_TRUE(peer.waitForTendril(120000));
        ASSERT_EQ(peer.header().code, kMsgProgress) << readFile(stderrPath());
        peer.writeMessage(kMsgRunFilter, 1, 0);
        peer.post();
        expectOrderlyEnd(peer);
        EXPECT_EQ(readFile(reportPath()), "start\n");
    }
}

} // namespace
