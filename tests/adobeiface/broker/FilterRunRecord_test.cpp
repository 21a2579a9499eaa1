// Whole filter runs through the real Tendril that look at what the plug-in is told: the filter
// record's description of the document, its colours and the host, saved parameters on their way in
// and out, and documents placed unlike a plain layer (only a mask; a layer, mask and transparency at
// origins of their own).

#include "FilterRunDocuments.h"
#include "plugins/RecordProbeRow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using namespace FilterRunDocuments;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

TEST_F(FilterRunTest, TheRecordDescribesTheDocumentItsColoursAndTheHost)
{
    const Case c{"RGBAlpha8", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha}};
    PeerDocument doc = makeDocument(c);
    doc.info.foreground.values[0] = 0.25f;
    doc.info.foreground.values[1] = 0.5f;
    doc.info.foreground.values[2] = 1.0f;
    doc.info.background.values[0] = 1.0f;
    TessalyPeer peer;
    const auto result = run(peer, "RecordProbe", doc);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->result, 0);
    ASSERT_EQ(result->blocks.size(), 5u);
    RecordProbeRow row{};
    std::memcpy(&row, result->blocks[0].data(), sizeof row);
    EXPECT_EQ(row.foreColor[0], 64);
    EXPECT_EQ(row.foreColor[1], 128);
    EXPECT_EQ(row.foreColor[2], 255);
    EXPECT_EQ(row.foreColor[3], 255);
    EXPECT_EQ(row.backColor[0], 255);
    EXPECT_EQ(row.backColor[1], 0);
    EXPECT_NEAR(row.foreground.red, 16384, 1);
    EXPECT_EQ(row.foreground.blue, 65535);
    EXPECT_EQ(row.background.red, 65535);
    EXPECT_EQ(row.imageMode, 3);
    EXPECT_EQ(row.filterCase, 4);
    EXPECT_EQ(row.planes, 4);
    EXPECT_EQ(row.inLayerPlanes, 3);
    EXPECT_EQ(row.outLayerPlanes, 3);
    EXPECT_EQ(row.compositeCount, 3);
    EXPECT_EQ(row.firstChannelType, 1);
    EXPECT_EQ(row.playInfo, 1);
    EXPECT_EQ(row.haveMask, 0);
    EXPECT_EQ(row.depth, 8);
    EXPECT_EQ(row.hostSig, 0x54534C59u);
    EXPECT_EQ(row.wholeSize.v, kHeight);
    EXPECT_EQ(row.wholeSize.h, kWidth);
    EXPECT_EQ(row.afterBigDocument, 1);
    EXPECT_EQ(row.imageHRes, 0x480000);
    EXPECT_NEAR(row.redX / 65536.0, 0.64, 0.02);
    // Nothing else of plane 0 changed, and the other planes are as sent.
    EXPECT_TRUE(std::equal(result->blocks[0].begin() + sizeof row, result->blocks[0].end(),
        doc.channels[0].begin() + sizeof row));
    for (std::size_t k = 1; k < 4; ++k)
        EXPECT_TRUE(result->blocks[k] == doc.channels[k]);
}

TEST_F(FilterRunTest, SavedParametersReachThePluginAndReturnAsItsDescriptor)
{
    const Case c{"Gray8", ChannelType_u8, {ChannelId_Gray}};
    PeerDocument doc = makeDocument(c);
    doc.info.savedParameters = true;
    doc.savedParameters = {'s', 'a', 'v', 'e', 'd', 0, 1, 2, 3};
    TessalyPeer peer;
    const auto result = AdobeIFace::Tessaly::RunFilterThroughTendril(
        peer, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, "RecordProbe", doc, nullptr, 1);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->result, 0);
    ASSERT_EQ(result->blocks.size(), 2u);
    RecordProbeRow row{};
    std::memcpy(&row, result->blocks[0].data(), sizeof row);
    EXPECT_EQ(row.playInfo, 2);
    EXPECT_EQ(row.imageMode, 1);
    EXPECT_EQ(row.filterCase, 1);
    std::vector<uint8_t> expected(4);
    const uint32_t size = uint32_t(doc.savedParameters.size());
    std::memcpy(expected.data(), &size, 4);
    expected.insert(expected.end(), doc.savedParameters.begin(), doc.savedParameters.end());
    EXPECT_TRUE(result->blocks[1] == expected);
}

TEST_F(FilterRunTest, SavedParametersLongerThanTheirBlockEndTheConversation)
{
    const Case c{"Gray8", ChannelType_u8, {ChannelId_Gray}};
    PeerDocument doc = makeDocument(c);
    doc.info.savedParameters = true;
    doc.savedParameters = {1, 2, 3};
    auto blocks = doc.blocks();
    const uint32_t claimed = 100;
    std::memcpy(blocks[1].data(), &claimed, 4);
    TessalyPeer peer;
    peer.writeHandshake();
    peer.startTendril(VEMAR_TENDRIL_PATH);
    ASSERT_TRUE(peer.waitForTendril());
    peer.writeLoad("CopyFilter", VEMAR_FILTER_PLUGINS_PATH);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    EXPECT_FALSE(peer.sendDocument(blocks));
    EXPECT_EQ(peer.waitTendrilExit(20000), std::optional<int>(0));
    EXPECT_NE(readFile(logPath()).find("saved parameters' size"), std::string::npos);
}

TEST_F(FilterRunTest, ADocumentThatIsOnlyAMaskIsServedFromItsTransparency)
{
    // The layer's colour channels come along; the plug-in sees the transparency plane alone.
    Case c = kRgb8;
    c.transparency = true;
    c.transparencyType = ChannelType_u8;
    PeerDocument doc = makeDocument(c);
    doc.info.documentChannels.clear();
    doc.info.documentChannels.insert(ChannelId_Mask);
    TessalyPeer peer;
    const auto result = run(peer, "InvertFilter", doc);
    ASSERT_TRUE(result.has_value()) << readFile(logPath());
    EXPECT_EQ(result->result, 0);
    EXPECT_TRUE(result->transparencyWritten);
    ASSERT_EQ(result->blocks.size(), 5u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(result->blocks[k] == doc.channels[k]);
    std::vector<uint8_t> expected(doc.transparency.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = uint8_t(255 - doc.transparency[i]);
    EXPECT_TRUE(result->blocks[3] == expected);
}

// A layer larger than the document, a mask placed in mask coordinates and a transparency at the
// layer's corner: the pyramids take the working area's size, and the blends follow the
// registrations the host keeps (the transparency's weight is the mask moved once more by the
// difference of the two origins).
TEST_F(FilterRunTest, LayerMaskAndTransparencyOriginsPlaceTheBlends)
{
    constexpr int32_t kLayerWidth = kWidth + 10;
    constexpr int32_t kLayerHeight = kHeight + 10;
    PeerDocument doc;
    auto& info = doc.info;
    info.elementType = ChannelType_u8;
    info.imageChannels = ChannelSet(1, ChannelId_Gray);
    info.documentChannels = info.imageChannels;
    info.documentSize = QSize(kWidth, kHeight);
    info.layerSize = QSize(kLayerWidth, kLayerHeight);
    info.documentOrigin = QPoint(5, 5);
    info.targetArea = DataRect(0, 0, kWidth, kHeight);
    info.hasMask = true;
    info.maskType = ChannelType_u8;
    info.maskBounds = DataRect(0, 0, kWidth, kHeight);
    info.maskOrigin = QPoint(5, 5);
    info.maskSize = QSize(kWidth, kHeight);
    info.hasTransparency = true;
    info.transparencyType = ChannelType_u8;
    info.transparencySize = QSize(kLayerWidth, kLayerHeight);
    EXPECT_EQ(info.workingArea(), DataRect(-5, -5, kWidth + 5, kHeight + 5));
    EXPECT_EQ(info.maskRect(), DataRect(5, 5, kWidth + 5, kHeight + 5));
    doc.channels.push_back(randomChannel(kLayerWidth * kLayerHeight, ChannelType_u8, 7));
    doc.mask.resize(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < doc.mask.size(); ++i)
        doc.mask[i] = maskFull(i) ? 255 : 0;
    doc.transparency = randomChannel(kLayerWidth * kLayerHeight, ChannelType_u8, 8);

    TessalyPeer peer;
    const auto result = run(peer, "InvertFilter", doc);
    ASSERT_TRUE(result.has_value()) << readFile(logPath());
    ASSERT_EQ(result->result, 0);
    ASSERT_EQ(result->blocks.size(), 3u);
    // Full where the mask block, placed at (dx, dy) of the pyramid, is full.
    auto full = [](int32_t x, int32_t y, int32_t dx, int32_t dy) {
        const int32_t mx = x - dx;
        const int32_t my = y - dy;
        return mx >= 0 && my >= 0 && mx < kWidth && my < kHeight && maskFull(std::size_t(my) * kWidth + mx);
    };
    std::vector<uint8_t> gray(doc.channels[0].size());
    std::vector<uint8_t> alpha(doc.transparency.size());
    for (int32_t y = 0; y < kLayerHeight; ++y) {
        for (int32_t x = 0; x < kLayerWidth; ++x) {
            const std::size_t i = std::size_t(y) * kLayerWidth + x;
            gray[i] = full(x, y, 5, 5) ? uint8_t(255 - doc.channels[0][i]) : doc.channels[0][i];
            alpha[i] = full(x, y, 10, 10) ? uint8_t(255 - doc.transparency[i]) : doc.transparency[i];
        }
    }
    EXPECT_TRUE(result->blocks[0] == gray);
    EXPECT_TRUE(result->blocks[1] == alpha);
}

} // namespace
