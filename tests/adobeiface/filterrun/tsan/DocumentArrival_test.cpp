// A document of several chunks a channel, with transparency, sent to the real Tendril and handed
// back by the copy filter: on every processor Tendril may use, its chunks are stored on a thread
// of their own while the next ones arrive and the next channel begins; on one processor each is
// stored as it comes. Either way the result is the document, byte for byte. Run once more under
// ThreadSanitizer (Tendril built with it), where a race in Tendril ends it at once with
// ThreadSanitizer's exit code and its report on Tendril's standard error.

#include "BlockSamples.h"
#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// Four chunks a channel, more than the store may fall behind by.
constexpr int32_t kWidth = 2048;
constexpr int32_t kHeight = 1536;

class DocumentArrivalTest : public Testing::TendrilTest
{
};

TEST_F(DocumentArrivalTest, ChunksStoredBesideTheirArrivalMakeTheDocument)
{
    PeerDocument doc = Testing::randomRgb8Document(kWidth, kHeight, 21);
    doc.info.maskBounds = doc.info.targetArea;
    doc.info.hasTransparency = true;
    doc.info.transparencyType = ChannelType_u8;
    doc.info.transparencySize = QSize(kWidth, kHeight);
    doc.transparency = BlockSamples::randomChannel(kWidth * kHeight, ChannelType_u8, 29);

    for (bool oneProcessor : {false, true}) {
        SCOPED_TRACE(oneProcessor ? "one processor" : "every processor");
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        std::optional<TessalyPeer::RunResult> result;
        {
            const Testing::OneProcessorScope scope(oneProcessor);
            result = Tessaly::RunFilterThroughTendril(
                peer, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, "CopyFilter", doc);
        }
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
        expectCleanExit(peer.waitTendrilEnd(60000));
        EXPECT_EQ(result->result, 0);
        ASSERT_EQ(result->blocks.size(), 5u);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_TRUE(result->blocks[k] == doc.channels[k]) << "channel " << k;
        EXPECT_TRUE(result->blocks[3] == doc.transparency) << "transparency";
    }
}

} // namespace
