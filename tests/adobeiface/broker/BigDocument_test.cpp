// Documents with a side of 32768 pixels or more through the real Tendril: their rectangles do not
// fit the record's 16-bit geometry, so host and plug-in meet in the 32-bit forms, and every pixel
// must come back filtered. A plug-in that knows only the 16-bit forms cannot reach such a document:
// its run must fail where Tessaly sees it, never pass as a filter that changed nothing; one that
// reaches the pixels through the channel ports alone works on them.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

using namespace Vemar;
using namespace Vemar::DataStorage;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

enum class Outcome
{
    Inverted,
    Refused,
};

struct Case
{
    const char* name;
    int32_t width;
    int32_t height;
    const char* module;
    const char* entry;
    Outcome outcome;
};

const Case kCases[] = {
    {"Widest16BitSide", 32767, 2, VEMAR_FILTER_PLUGINS_PATH, "InvertFilter", Outcome::Inverted},
    {"OnePastThe16BitSide", 32768, 2, VEMAR_FILTER_PLUGINS_PATH, "InvertFilter", Outcome::Inverted},
    {"TallBandByBand", 2, 40000, VEMAR_FILTER_PLUGINS_PATH, "InvertWithProgress", Outcome::Inverted},
    {"WideBandByBand", 100000, 2, VEMAR_FILTER_PLUGINS_PATH, "InvertWithProgress", Outcome::Inverted},
    {"Only16BitWidest16BitSide", 32767, 3, VEMAR_FILTER_16BIT_PLUGIN_PATH, "Invert16Bit", Outcome::Inverted},
    {"Only16BitWide", 40000, 3, VEMAR_FILTER_16BIT_PLUGIN_PATH, "Invert16Bit", Outcome::Refused},
    {"Only16BitTall", 3, 32768, VEMAR_FILTER_16BIT_PLUGIN_PATH, "Invert16Bit", Outcome::Refused},
    // Reading and writing through the channel ports asks for pixels as much as a rectangle does.
    {"PortsWide", 40000, 2, VEMAR_HOST_SERVICES_PLUGINS_PATH, "PortsFilter", Outcome::Inverted},
    {"PortsTall", 3, 32768, VEMAR_HOST_SERVICES_PLUGINS_PATH, "PortsFilter", Outcome::Inverted},
    {"PortsBandByBand", 3, 40000, VEMAR_HOST_SERVICES_PLUGINS_PATH, "InvertThroughPorts", Outcome::Inverted},
};

class BigDocumentTest : public Testing::TendrilTest, public ::testing::WithParamInterface<Case>
{
};

TEST_P(BigDocumentTest, EveryPixelComesBackInvertedOrTheRunFails)
{
    const Case& c = GetParam();
    const PeerDocument doc = Testing::patternRgb8Document(c.width, c.height);
    TessalyPeer peer;
    const auto result = AdobeIFace::Tessaly::RunFilterThroughTendril(peer, VEMAR_TENDRIL_PATH, c.module, c.entry, doc);
    ASSERT_TRUE(result.has_value());
    const std::string log = readFile(logPath());
    const std::string reason = "asked for no pixels of a " + std::to_string(c.width) + " x "
        + std::to_string(c.height) + " document, which needs 32-bit coordinates";
    if (c.outcome == Outcome::Refused) {
        EXPECT_EQ(result->result, AdobeIFace::kResultFailure);
        EXPECT_TRUE(result->blocks.empty());
        EXPECT_NE(log.find(reason), std::string::npos) << log;
    } else {
        EXPECT_EQ(result->result, 0);
        EXPECT_EQ(log.find("32-bit coordinates"), std::string::npos) << log;
        ASSERT_EQ(result->blocks.size(), 4u);
        Testing::expectChannelsCameBack(doc, *result, [](std::size_t, uint8_t in) { return uint8_t(255 - in); });
    }
    EXPECT_EQ(peer.waitTendrilExit(20000), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(SidesAroundThe16BitLimit, BigDocumentTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
