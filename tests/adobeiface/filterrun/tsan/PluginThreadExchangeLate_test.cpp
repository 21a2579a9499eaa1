// Plug-ins whose own threads report progress, test for cancel and use the descriptor registry
// beside the run's own calls of the same kind while Tessaly answers each late, run by the real
// Tendril: the talk under way serves the worker's events meanwhile, and every call still waits its
// turn and reaches Tessaly whole and once. Run once more under ThreadSanitizer (Tendril and the
// plug-ins built with it), where a race in Tendril ends it at once with ThreadSanitizer's report.

#include "PluginThreadExchangeRuns.h"
#include "adobeiface/exchange/MessageHeader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginThreadExchangeRuns;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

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

} // namespace
