// Plug-ins whose own threads report progress, test for cancel and use the descriptor registry, each
// a conversation with Tessaly over the one message area, run by the real Tendril: beside the run's
// own calls of the same kind, every call reaches Tessaly whole and once, and the result whole; a run
// that Tessaly asks for in a conversation between the plug-in's calls is a protocol fault. The same
// beside late answers is PluginThreadExchangeLate_test's, the plug-in's threads after its last call
// PluginThreadExchangeEnd_test's. Run once more under ThreadSanitizer (Tendril and the plug-ins
// built with it), where a race in Tendril ends it at once with ThreadSanitizer's report.

#include "PluginThreadExchangeRuns.h"
#include "adobeiface/exchange/MessageHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginThreadExchangeRuns;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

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
