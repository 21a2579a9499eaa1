// A plug-in whose own thread reads (scaled) and writes through channel ports while its main thread
// walks bands through advance-state and makes and disposes of ports of its own, run by the real
// Tendril: the two threads split every row inside a tile, so that the port calls settle the run's
// buffers from the plug-in's thread while the run's thread serves, gathers and stores bands of the
// same tile rows, and the port table changes under the worker's lookups. Run once more under
// ThreadSanitizer (Tendril and the plug-in built with it), where a race in Tendril ends it at once
// with ThreadSanitizer's exit code and its report on Tendril's standard error; in the
// AddressSanitizer build a port read through a port disposed of meanwhile ends it likewise.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// Wide enough that the main thread's bands, left of the split, are gathered into tile rows before
// they are stored.
constexpr int32_t kWidth = 512;
constexpr int32_t kHeight = 512;
// What the plug-in's worker writes through the ports, right of the split column: each sample
// exclusive-or this; left of it the main thread inverts through advance-state.
constexpr uint8_t kPortMask = 0x5A;
constexpr int32_t kSplitColumn = 288;
constexpr int kRuns = 3;

class PluginThreadPortsTest : public Testing::TendrilTest
{
};

TEST_F(PluginThreadPortsTest, PortsFromTheWorkerAndBandsFromTheMainThreadInOneTileRowBothReachTheResult)
{
    PeerDocument doc = Testing::randomRgb8Document(kWidth, kHeight, 11);
    doc.info.maskBounds = doc.info.targetArea;
    // A few runs, for a few different meetings of the two threads.
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        std::remove(reportPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        const auto result = Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_THREADED_PORTS_PLUGIN_PATH, "ThreadedPorts", doc);
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(reportPath());
        expectCleanExit(peer.waitTendrilEnd(60000));
        EXPECT_EQ(result->result, 0);
        EXPECT_EQ(readFile(reportPath()), "port failures 0\ndone\n");
        ASSERT_EQ(result->blocks.size(), 4u) << readFile(reportPath());
        Testing::expectChannelsCameBack(doc, *result, [](std::size_t i, uint8_t in) {
            const bool band = int32_t(i % kWidth) < kSplitColumn;
            return band ? uint8_t(255 - in) : uint8_t(in ^ kPortMask);
        });
    }
}

} // namespace
