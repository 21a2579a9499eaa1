// Plug-ins whose own threads go on reporting progress, testing for cancel and using the descriptor
// registry after the plug-in's last call (of a run, or of an about request), run by the real
// Tendril: such calls no longer reach Tessaly, so that nothing cuts into the result and the end,
// and the process ends as the run decided. Run once more under ThreadSanitizer (Tendril and the
// plug-ins built with it), where a race in Tendril ends it at once with ThreadSanitizer's report.

#include "PluginThreadExchangeRuns.h"
#include "adobeiface/exchange/MessageHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginThreadExchangeRuns;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// The about call ends quickly: a thread that cuts into its end does so in about half the runs.
constexpr int kAboutRuns = 6;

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

} // namespace
