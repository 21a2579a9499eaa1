// What the document's pixel blocks cost Tendril: the selection mask and the transparency go from
// the mapping into their tiles chunk by chunk as the colour channels do, so that a large plane of
// one value (one shared tile) costs Tendril about what a colour channel of one value does, whatever
// its type, up to the end of the plug-in's run. The peer sends the planes from tiles of its own,
// and every sample that comes back is checked as its chunk arrives.

#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vemar;
using namespace Vemar::DataStorage;
using Vemar::AdobeIFace::Tessaly::PeerTiledDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// 144 MiB a plane of 8-bit samples: three times the bound, which a plane held whole passes.
constexpr int32_t kSide = 12288;
constexpr int64_t kMiB = int64_t(1) << 20;
// Beside the peak of the gray plane alone: far below a plane held whole.
constexpr int64_t kPlaneBound = 48 * kMiB;
constexpr int kRunBound = 120000; // guard against a hang, not a measurement

struct Case
{
    const char* name;
    bool mask;
    // The transparency's type, 0 for none.
    ChannelType transparency;
};

const Case kCases[] = {
    {"GrayAlone", false, 0},
    {"Transparency", false, ChannelType_u8},
    {"TransparencyOfAnotherType", false, ChannelType_u16},
    {"MaskAndTransparency", true, ChannelType_u8},
};

// A plane of one value in its tiles.
DataChannel::ptr_t uniformPlane(ChannelType type, uint16_t value)
{
    DataChannel::ptr_t channel(new DataChannel(QSize(kSide, kSide), type));
    const uint8_t byte = uint8_t(value);
    channel->fill(channel->bounds(), type == ChannelType_u8 ? static_cast<const void*>(&byte) : &value);
    return channel;
}

PeerTiledDocument grayDocument(const Case& c)
{
    PeerTiledDocument doc;
    auto& info = doc.info;
    info.elementType = ChannelType_u8;
    info.imageChannels = ChannelSet(1, ChannelId_Gray);
    info.documentChannels = info.imageChannels;
    info.documentSize = info.layerSize = QSize(kSide, kSide);
    info.targetArea = DataRect(0, 0, kSide, kSide);
    doc.channels.push_back(uniformPlane(ChannelType_u8, 0));
    if (c.mask) {
        info.hasMask = true;
        info.maskType = ChannelType_u8;
        info.maskBounds = DataRect(0, 0, kSide, kSide);
        info.maskSize = QSize(kSide, kSide);
        doc.mask = uniformPlane(ChannelType_u8, 255); // all selected: the plug-in's output stands
    }
    if (c.transparency != 0) {
        info.hasTransparency = true;
        info.transparencyType = c.transparency;
        info.transparencySize = QSize(kSide, kSide);
        // Values that pass the conversion to 8 bits and back unchanged.
        doc.transparency = uniformPlane(c.transparency, c.transparency == ChannelType_u8 ? 200 : 0xFFFF);
    }
    return doc;
}

// The result's blocks as they come: each must hold nothing but its expected byte.
struct ResultCheck
{
    std::vector<uint8_t> expected;
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> wrong;

    TessalyPeer::ResultSink sink()
    {
        return [this](std::size_t block, uint64_t) -> TessalyPeer::BlockTake {
            sizes.push_back(0);
            wrong.push_back(0);
            if (block >= expected.size())
                return [this](const char*, std::size_t count) {
                    sizes.back() += count;
                    return true;
                };
            auto same = std::make_shared<std::vector<char>>(AdobeIFace::kMaxChunkSize, char(expected[block]));
            return [this, same](const char* data, std::size_t count) {
                sizes.back() += count;
                if (count > same->size() || std::memcmp(data, same->data(), count) != 0)
                    wrong.back()
                        += uint64_t(std::count_if(data, data + count, [&](char c) { return c != same->front(); }));
                return true;
            };
        };
    }
};

class PixelBlockMemoryTest : public Testing::TendrilTest
{
protected:
    // Runs the document through the demo's filter and checks the result as it comes; Tendril's peak
    // resident size when the run's result was announced: the document received and the plug-in's
    // run over, the selection's blend and the result's blocks still to come.
    int64_t runAndCheck(PeerTiledDocument& doc, ResultCheck& check)
    {
        TessalyPeer peer;
        peer.writeHandshake();
        peer.startTendril(VEMAR_TENDRIL_PATH);
        EXPECT_TRUE(peer.waitForTendril() && peer.header().code == AdobeIFace::kMsgHandshakeReply);
        peer.writeLoad("InvertWithProgress", VEMAR_FILTER_PLUGINS_PATH);
        peer.post();
        EXPECT_TRUE(peer.waitForTendril() && peer.header().code == AdobeIFace::kMsgLoadReply);
        EXPECT_TRUE(peer.sendDocument(doc.takeBlocks())) << readFile(logPath());
        peer.writeMessage(AdobeIFace::kMsgRunFilter, 0, 0);
        peer.post();
        EXPECT_TRUE(peer.waitForTendril(kRunBound));
        bool served = true;
        while (served && peer.header().request == 1)
            served = peer.serveRequest();
        const int64_t peak = Platform::processPeakResidentBytes(peer.tendrilPid()).value_or(0);
        const auto result = peer.receiveRunResult(check.sink());
        EXPECT_TRUE(result) << readFile(logPath());
        EXPECT_EQ(result ? result->result : -1, 0);
        EXPECT_EQ(peer.waitTendrilExit(kRunBound), 0);
        return peak;
    }
};

TEST_F(PixelBlockMemoryTest, ALargePlaneOfOneValueCostsTendrilWhatTheGrayPlaneDoes)
{
    int64_t grayPeak = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PeerTiledDocument doc = grayDocument(c);
        const int64_t plane = int64_t(kSide) * kSide;
        ResultCheck check;
        check.expected = {255}; // the gray inverted
        std::vector<uint64_t> sizes = {uint64_t(plane)};
        if (c.transparency != 0) {
            check.expected.push_back(c.transparency == ChannelType_u8 ? 200 : 0xFF);
            sizes.push_back(uint64_t(plane * channelTypeElementSize(c.transparency)));
        }
        const int64_t peak = runAndCheck(doc, check);
        ASSERT_GE(check.sizes.size(), sizes.size());
        for (std::size_t b = 0; b < sizes.size(); ++b) {
            EXPECT_EQ(check.sizes[b], sizes[b]) << "block " << b;
            EXPECT_EQ(check.wrong[b], 0u) << "block " << b;
        }
        ASSERT_GT(peak, 0);
        std::printf("%s: Tendril's peak resident size %lld MiB\n", c.name, static_cast<long long>(peak / kMiB));
        if (grayPeak == 0)
            grayPeak = peak;
        else
            EXPECT_LT(peak, grayPeak + kPlaneBound) << "Tendril held a plane of " << plane / kMiB << " MiB";
    }
}

} // namespace
