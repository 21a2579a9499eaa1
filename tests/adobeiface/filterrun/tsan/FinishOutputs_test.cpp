// Outputs a plug-in hands back in its finish call, through advance-state as in any other call, run
// by the real Tendril: they are stored before the result goes out, whether they went into the tile
// row's gathering after bands handed back in continue calls, into a buffer of their own, or are
// the whole image; an output asked for in finish and never handed back stays unwritten. Each
// kind over a small image, one wide enough for bands to be gathered, a large one and one past
// 32767 pixels (which the plug-in reaches only through the 32-bit geometry, so that its
// advance-state in finish is the run's only request for pixels), checked sample by sample. Run
// once more under ThreadSanitizer (Tendril and the plug-in built with it), where a store that
// races the result ends Tendril at once with ThreadSanitizer's report.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

struct Kind
{
    const char* entry;
    // The rows that come back inverted (of the filter rectangle's top rows); the rest as sent.
    int32_t invertedRows;
};

// Bands 0-64 in continue calls, then 64-80 handed back in finish; the same with 64-80 never
// handed back; the whole image in finish.
const Kind kKinds[] = {
    {"FinishBand", 80},
    {"FinishPending", 64},
    {"FinishWhole", INT32_MAX},
};

struct Size
{
    const char* name;
    int32_t width;
    int32_t height;
};

const Size kSizes[] = {
    {"small", 200, 100},
    {"gathered", 768, 300},
    {"large", 2000, 1200},
    {"past32767", 33000, 70},
};

class FinishOutputsTest : public Testing::TendrilTest
{
};

TEST_F(FinishOutputsTest, OutputsHandedBackInFinishReachTheResultAndPendingOnesStayUnwritten)
{
    for (const Size& size : kSizes) {
        const PeerDocument doc = Testing::randomRgb8Document(size.width, size.height, 31);
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(testing::Message() << kind.entry << " over " << size.name);
            TessalyPeer peer;
            peer.tendrilOptions.stderrPath = stderrPath();
            const auto result = Tessaly::RunFilterThroughTendril(
                peer, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, kind.entry, doc);
            ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
            expectCleanExit(peer.waitTendrilEnd(60000));
            ASSERT_EQ(result->result, 0) << readFile(logPath());
            ASSERT_EQ(result->blocks.size(), 4u);
            const auto rows = std::size_t(std::min(kind.invertedRows, size.height));
            Testing::expectChannelsCameBack(doc, *result, [&](std::size_t i, uint8_t in) {
                const bool inverted = i / std::size_t(size.width) < rows;
                return inverted ? uint8_t(255 - in) : in;
            });
        }
    }
}

} // namespace
