// What the document's pixel blocks cost Tendril: the selection mask and the transparency go from
// the mapping into their tiles chunk by chunk as the colour channels do, so that a large plane of
// one value (one shared tile) costs Tendril about what a colour channel of one value does, whatever
// its type, up to the end of the plug-in's run. The peer sends the planes from tiles of its own,
// and every sample that comes back is checked as its chunk arrives. The selection's blend at the
// result keeps what the plug-in left untouched shared with the input: a selection of one value,
// full or not, costs Tendril no second plane.

#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "platform/ProcessTable.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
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

// A gray document of side x side pixels, with a selection mask when one is given.
PeerTiledDocument grayDocumentOf(int32_t side, DataChannel::ptr_t gray, DataChannel::ptr_t mask)
{
    PeerTiledDocument doc;
    auto& info = doc.info;
    info.elementType = ChannelType_u8;
    info.imageChannels = ChannelSet(1, ChannelId_Gray);
    info.documentChannels = info.imageChannels;
    info.documentSize = info.layerSize = QSize(side, side);
    info.targetArea = DataRect(0, 0, side, side);
    doc.channels.push_back(std::move(gray));
    if (mask) {
        info.hasMask = true;
        info.maskType = ChannelType_u8;
        info.maskBounds = DataRect(0, 0, side, side);
        info.maskSize = QSize(side, side);
        doc.mask = std::move(mask);
    }
    return doc;
}

PeerTiledDocument grayDocument(const Case& c)
{
    // All selected: the plug-in's output stands.
    PeerTiledDocument doc = grayDocumentOf(
        kSide, uniformPlane(ChannelType_u8, 0), c.mask ? uniformPlane(ChannelType_u8, 255) : DataChannel::ptr_t());
    if (c.transparency != 0) {
        auto& info = doc.info;
        info.hasTransparency = true;
        info.transparencyType = c.transparency;
        info.transparencySize = QSize(kSide, kSide);
        // Values that pass the conversion to 8 bits and back unchanged.
        doc.transparency = uniformPlane(c.transparency, c.transparency == ChannelType_u8 ? 200 : 0xFFFF);
    }
    return doc;
}

// Starts Tendril, loads the filter plug-in's entry, sends the document and serves the plug-in's
// requests until Tendril has the result to announce.
void runToTheResult(TessalyPeer& peer, const char* entry, PeerTiledDocument& doc, const std::string& log)
{
    peer.writeHandshake();
    peer.startTendril(VEMAR_TENDRIL_PATH);
    EXPECT_TRUE(peer.waitForTendril() && peer.header().code == AdobeIFace::kMsgHandshakeReply);
    peer.writeLoad(entry, VEMAR_FILTER_PLUGINS_PATH);
    peer.post();
    EXPECT_TRUE(peer.waitForTendril() && peer.header().code == AdobeIFace::kMsgLoadReply);
    EXPECT_TRUE(peer.sendDocument(doc.takeBlocks())) << log;
    peer.writeMessage(AdobeIFace::kMsgRunFilter, 0, 0);
    peer.post();
    EXPECT_TRUE(peer.waitForTendril(kRunBound));
    bool served = true;
    while (served && peer.header().request == 1)
        served = peer.serveRequest();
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
    void SetUp() override
    {
        Testing::TendrilTest::SetUp();
        // Freed blocks that the address sanitizer holds back (its quarantine) and its frames for
        // the stack's locals are its own, not Tendril's, and how much of them a peak holds follows
        // the pace of Tendril's threads: kept small, so that the peak is Tendril's.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
            ((asan ? std::string(asan) + ":" : std::string())
                + "quarantine_size_mb=8:thread_local_quarantine_size_kb=64:detect_stack_use_after_return=0")
                .c_str(),
            1);
    }

    // Runs the document through the demo's filter and checks the result as it comes; Tendril's peak
    // resident size when the run's result was announced: the document received and the plug-in's
    // run over, the selection's blend and the result's blocks still to come.
    int64_t runAndCheck(PeerTiledDocument& doc, ResultCheck& check)
    {
        TessalyPeer peer;
        runToTheResult(peer, "InvertWithProgress", doc, readFile(logPath()));
        const int64_t peak = Platform::processPeakResidentBytes(peer.tendrilPid()).value_or(0);
        const auto result = peer.receiveRunResult(check.sink());
        EXPECT_TRUE(result) << readFile(logPath());
        EXPECT_EQ(result ? result->result : -1, 0);
        EXPECT_EQ(peer.waitTendrilExit(kRunBound), 0);
        return peak;
    }

private:
    const Testing::SavedVariable asanOptions_{"ASAN_OPTIONS"};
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

// ---- the selection's blend at the result ----------------------------------------------------

// 64 MiB a plane of 8-bit samples, of which the plug-in (FinishBand) inverts the first 80 rows.
constexpr int32_t kBlendSide = 8192;
constexpr int32_t kWrittenRows = 80;
constexpr int32_t kTile = DataChannel::TileSide;
// Half a plane: a second plane of the untouched tiles passes it, the mask's one tile does not.
constexpr int64_t kSecondPlaneBound = 32 * kMiB;

// The document's samples: one 64 x 64 pattern of every value, so that the peer holds one tile
// while Tendril holds a plane of tiles of data.
uint8_t patternAt(int32_t x, int32_t y)
{
    return uint8_t((x & (kTile - 1)) * 7 + (y & (kTile - 1)) * 13);
}

DataChannel::ptr_t patternPlane()
{
    DataChannel::ptr_t channel(new DataChannel(QSize(kBlendSide, kBlendSide), ChannelType_u8));
    std::vector<uint8_t> tile(kTile * kTile);
    for (int32_t y = 0; y < kTile; ++y)
        for (int32_t x = 0; x < kTile; ++x)
            tile[std::size_t(y * kTile + x)] = patternAt(x, y);
    EXPECT_TRUE(channel->writeRect(DataRect(0, 0, kTile, kTile), tile.data(), kTile));
    for (int32_t t = 1; t < channel->tileCount(); ++t)
        channel->shareTile(t, *channel, 0);
    return channel;
}

struct BlendCase
{
    const char* name;
    bool mask;
    uint8_t maskValue;
};

const BlendCase kBlendCases[] = {
    {"NoSelection", false, 0},
    {"NothingSelected", true, 0},
    {"AllSelected", true, 255},
    {"HalfSelected", true, 128},
};

// The sample the result must hold: the plug-in's output (the input inverted in the rows it wrote)
// mixed with the input through the selection, out = in x (1 - m) + out x m on the 8-bit scale.
uint8_t blendedAt(const BlendCase& c, int32_t x, int32_t y)
{
    const uint32_t in = patternAt(x, y);
    const uint32_t out = y < kWrittenRows ? 255 - in : in;
    if (!c.mask)
        return uint8_t(out);
    const uint32_t m = c.maskValue;
    return uint8_t(((255 - m) * in + m * out + 127) / 255);
}

// The gray plane as it comes, checked row by row against blendedAt; counts the wrong samples.
struct BlendedPlaneCheck
{
    explicit BlendedPlaneCheck(const BlendCase& c)
    {
        // A row of the result depends only on its row in the pattern and on whether it was written.
        for (int32_t written = 0; written < 2; ++written)
            for (int32_t y = 0; y < kTile; ++y) {
                std::vector<uint8_t>& row = rows[written][y];
                row.resize(kBlendSide);
                for (int32_t x = 0; x < kBlendSide; ++x)
                    row[std::size_t(x)] = blendedAt(c, x, written != 0 ? y : y + 2 * kTile);
            }
    }

    TessalyPeer::ResultSink sink()
    {
        return [this](std::size_t block, uint64_t) -> TessalyPeer::BlockTake {
            if (block != 0)
                return [](const char*, std::size_t) { return true; };
            return [this](const char* data, std::size_t count) {
                while (count > 0) {
                    const int32_t y = int32_t(received / kBlendSide);
                    const int32_t x = int32_t(received % kBlendSide);
                    const std::size_t n = std::min<std::size_t>(count, std::size_t(kBlendSide - x));
                    if (y < kBlendSide) {
                        const uint8_t* expected = rows[y < kWrittenRows ? 1 : 0][y & (kTile - 1)].data() + x;
                        if (std::memcmp(data, expected, n) != 0)
                            for (std::size_t i = 0; i < n; ++i)
                                wrong += uint8_t(data[i]) != expected[i] ? 1 : 0;
                    }
                    received += n;
                    data += n;
                    count -= n;
                }
                return true;
            };
        };
    }

    std::vector<uint8_t> rows[2][kTile];
    uint64_t received = 0;
    uint64_t wrong = 0;
};

// Tendril's peak resident size with the result received whole: the blend done and sent.
int64_t runAndPeakAfterResult(PeerTiledDocument& doc, BlendedPlaneCheck& check, const std::string& log)
{
    TessalyPeer peer;
    runToTheResult(peer, "FinishBand", doc, log);
    const auto result = peer.receiveRunResult(check.sink());
    EXPECT_TRUE(result) << log;
    EXPECT_EQ(result ? result->result : -1, 0);
    const int64_t peak = Platform::processPeakResidentBytes(peer.tendrilPid()).value_or(0);
    EXPECT_EQ(peer.waitTendrilExit(kRunBound), 0);
    return peak;
}

TEST_F(PixelBlockMemoryTest, ASelectionOfOneValueCostsNoSecondPlane)
{
    int64_t unselectedPeak = 0;
    for (const BlendCase& c : kBlendCases) {
        SCOPED_TRACE(c.name);
        DataChannel::ptr_t mask;
        if (c.mask) {
            mask = DataChannel::ptr_t(new DataChannel(QSize(kBlendSide, kBlendSide), ChannelType_u8));
            mask->fill(mask->bounds(), &c.maskValue);
        }
        PeerTiledDocument doc = grayDocumentOf(kBlendSide, patternPlane(), mask);
        BlendedPlaneCheck check(c);
        const int64_t peak = runAndPeakAfterResult(doc, check, readFile(logPath()));
        EXPECT_EQ(check.received, uint64_t(kBlendSide) * kBlendSide);
        EXPECT_EQ(check.wrong, 0u);
        ASSERT_GT(peak, 0);
        std::printf("%s: Tendril's peak resident size after the blend %lld MiB\n", c.name,
            static_cast<long long>(peak / kMiB));
        if (unselectedPeak == 0)
            unselectedPeak = peak;
        else
            EXPECT_LT(peak, unselectedPeak + kSecondPlaneBound)
                << "Tendril held a second plane of " << int64_t(kBlendSide) * kBlendSide / kMiB << " MiB";
    }
}

} // namespace
