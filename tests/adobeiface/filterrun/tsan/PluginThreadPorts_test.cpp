// A plug-in whose own thread reads (scaled) and writes through channel ports while its main thread
// walks bands through advance-state and makes and disposes of ports of its own, run by the real
// Tendril: the two threads split every row inside a tile, so that the port calls settle the run's
// buffers from the plug-in's thread while the run's thread serves, gathers and stores bands of the
// same tile rows, and the port table changes under the worker's lookups. Run once more under
// ThreadSanitizer (Tendril and the plug-in built with it), where a race in Tendril ends it at once
// with ThreadSanitizer's exit code and its report on Tendril's standard error; in the
// AddressSanitizer build a port read through a port disposed of meanwhile ends it likewise.

#include "BlockSamples.h"
#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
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
    PeerDocument doc = Testing::rgb8Document(kWidth, kHeight);
    doc.info.maskBounds = doc.info.targetArea;
    for (uint32_t k = 0; k < 3; ++k)
        doc.channels.push_back(BlockSamples::randomChannel(kWidth * kHeight, ChannelType_u8, 11 + k));
    // A few runs, for a few different meetings of the two threads.
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        std::remove(reportPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        const auto result = Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_THREADED_PORTS_PLUGIN_PATH, "ThreadedPorts", doc);
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(reportPath());
        EXPECT_EQ(peer.waitTendrilExit(60000), std::optional<int>(0)) << readFile(stderrPath());
        EXPECT_EQ(readFile(stderrPath()).find("ThreadSanitizer"), std::string::npos) << readFile(stderrPath());
        EXPECT_EQ(result->result, 0);
        EXPECT_EQ(readFile(reportPath()), "port failures 0\ndone\n");
        ASSERT_EQ(result->blocks.size(), 4u) << readFile(reportPath());
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "channel " << k);
            const auto& in = doc.channels[k];
            const auto& out = result->blocks[k];
            ASSERT_EQ(out.size(), in.size());
            for (std::size_t i = 0; i < out.size(); ++i) {
                const bool band = int32_t(i % kWidth) < kSplitColumn;
                ASSERT_EQ(out[i], band ? uint8_t(255 - in[i]) : uint8_t(in[i] ^ kPortMask))
                    << "at " << i % kWidth << ", " << i / kWidth;
            }
        }
    }
}

} // namespace
