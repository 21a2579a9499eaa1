// Whole filter runs through the real Tendril: the peer sends a document, the test plug-ins work
// on it through the filter record and advance-state, and the result blocks are compared with a
// plain reference computed here from the same pixels.

#include "BlockSamples.h"
#include "RecordingPeer.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/transfers/LevelBufferTransfers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::Testing::RecordingPeer;

namespace {

int32_t sizeOf(ChannelType type)
{
    return channelTypeElementSize(type);
}

using BlockSamples::putSample;
using BlockSamples::randomChannel;
using BlockSamples::sampleAt;

// What the copy or the invert plug-in makes of one own sample, through the plug-in's ranges
// (16-bit samples travel as 0..32768 and back); cmyk for the colour channels of a CMYK document,
// which the host inverts on the way in and out.
double throughPlugin(double x, ChannelType type, bool cmyk, bool invert)
{
    switch (type) {
    case ChannelType_u8:
        return invert ? 255 - x : x;
    case ChannelType_u16: {
        int64_t own = int64_t(x);
        if (cmyk)
            own = 65535 - own;
        int64_t host = own * 32768 / 65535;
        if (invert)
            host = 32768 - host;
        const int64_t back = host * 65535 / 32768;
        return double(cmyk ? 65535 - back : back);
    }
    default:
        return invert ? 1.0 - x : x;
    }
}

struct Case
{
    const char* name;
    ChannelType type;
    std::vector<ChannelId> channels; // the document's channels (Alpha included when it has one)
    bool mask = false;
    bool transparency = false;
    ChannelType transparencyType = 0;
    bool palette = false;
    ChannelType maskType = ChannelType_u8;
};

constexpr int32_t kWidth = 150;
constexpr int32_t kHeight = 100;

// The selection of the test documents: full in a checkerboard of 8 x 8 squares, empty elsewhere.
bool maskFull(std::size_t i)
{
    const std::size_t x = i % kWidth;
    const std::size_t y = i / kWidth;
    return (x / 8 + y / 8) % 2 == 0;
}

PeerDocument makeDocument(const Case& c)
{
    PeerDocument doc;
    auto& info = doc.info;
    info.elementType = c.type;
    for (ChannelId id : c.channels) {
        info.imageChannels.insert(id);
        info.documentChannels.insert(id);
    }
    info.documentSize = info.layerSize = QSize(kWidth, kHeight);
    info.targetArea = info.maskBounds = DataRect(0, 0, kWidth, kHeight);
    info.title = QStringLiteral("test document");
    if (c.palette) {
        info.palette = new DataPalette();
        info.palette->setEntryCount(256);
    }
    uint32_t seed = 1;
    for (ChannelId id : info.imageChannels) {
        (void)id;
        doc.channels.push_back(randomChannel(kWidth * kHeight, c.palette ? ChannelType_u8 : c.type, seed++));
    }
    if (c.mask) {
        info.hasMask = true;
        info.maskType = c.maskType;
        info.maskSize = QSize(kWidth, kHeight);
        // Full or empty, so that the blend through it is exact; kept as 8-bit flags for the
        // reference and sent in the mask's own type.
        doc.mask.resize(std::size_t(kWidth) * kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                doc.mask[std::size_t(y) * kWidth + x] = maskFull(std::size_t(y) * kWidth + x) ? 255 : 0;
        if (c.maskType != ChannelType_u8) {
            std::vector<uint8_t> typed(doc.mask.size() * std::size_t(sizeOf(c.maskType)));
            for (std::size_t i = 0; i < doc.mask.size(); ++i)
                putSample(typed, c.maskType, i, maskFull(i) ? (c.maskType == ChannelType_u16 ? 65535.0 : 1.0) : 0.0);
            doc.mask = std::move(typed);
        }
    }
    if (c.transparency) {
        info.hasTransparency = true;
        info.transparencyType = c.transparencyType;
        info.transparencySize = QSize(kWidth, kHeight);
        doc.transparency = randomChannel(kWidth * kHeight, c.transparencyType, 99);
    }
    return doc;
}

// The own sample a transparency sample becomes on its way through a document of another type
// and back, unchanged by the plug-in.
double transparencyRoundTrip(double x, ChannelType sent, ChannelType element)
{
    if (sent == element)
        return x;
    if (sent == ChannelType_u16 && element == ChannelType_u8)
        return double((int64_t((int64_t(x) + 127) / 257)) * 257);
    return x;
}

class FilterRunTest : public Testing::TendrilTest
{
protected:
    std::optional<TessalyPeer::RunResult> run(TessalyPeer& peer, const char* entry, const PeerDocument& doc)
    {
        return AdobeIFace::Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, entry, doc);
    }
};

const Case kCases[] = {
    {"Gray8", ChannelType_u8, {ChannelId_Gray}},
    {"Gray16", ChannelType_u16, {ChannelId_Gray}},
    {"GrayFloat", ChannelType_f32, {ChannelId_Gray}},
    {"RGB8", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}},
    {"RGB16", ChannelType_u16, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}},
    {"RGBFloat", ChannelType_f32, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}},
    {"RGBAlpha8Mask", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha}, true},
    {"RGB16MaskTransparency", ChannelType_u16, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, true, true,
        ChannelType_u16},
    {"RGBFloatTransparency", ChannelType_f32, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, false, true,
        ChannelType_f32},
    {"CMYK8", ChannelType_u8, {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black}},
    {"CMYK16AlphaMask", ChannelType_u16,
        {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black, ChannelId_Alpha}, true},
    {"CMYK8Transparency", ChannelType_u8, {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black},
        false, true, ChannelType_u8},
    {"Lab8", ChannelType_u8, {ChannelId_L, ChannelId_A, ChannelId_B}},
    {"Lab16Mask", ChannelType_u16, {ChannelId_L, ChannelId_A, ChannelId_B}, true},
    {"Indexed8", ChannelType_u8, {ChannelId_Indexed}, false, false, 0, true},
    {"Gray8Transparency16", ChannelType_u8, {ChannelId_Gray}, false, true, ChannelType_u16},
    {"RGB8Mask16", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, true, false, 0, false,
        ChannelType_u16},
    {"Gray16MaskFloat", ChannelType_u16, {ChannelId_Gray}, true, false, 0, false, ChannelType_f32},
};

// The expected result blocks of a copy or invert run over every plane.
std::vector<std::vector<uint8_t>> expectedBlocks(const Case& c, const PeerDocument& doc, bool invert)
{
    const bool cmyk = doc.info.documentChannels.contains(ChannelId_Cyan);
    std::vector<std::vector<uint8_t>> blocks;
    const ChannelType type = c.palette ? ChannelType_u8 : c.type;
    std::size_t n = 0;
    for (ChannelId id : doc.info.imageChannels) {
        const auto& in = doc.channels[n++];
        std::vector<uint8_t> out(in.size());
        const bool inverted = cmyk && id != ChannelId_Alpha;
        for (std::size_t i = 0; i < in.size() / std::size_t(sizeOf(type)); ++i) {
            const double x = sampleAt(in, type, i);
            double y = throughPlugin(x, type, inverted, invert);
            if (c.mask && !maskFull(i))
                y = x;
            putSample(out, type, i, y);
        }
        blocks.push_back(std::move(out));
    }
    if (c.transparency) {
        const auto& in = doc.transparency;
        std::vector<uint8_t> out(in.size());
        for (std::size_t i = 0; i < in.size() / std::size_t(sizeOf(c.transparencyType)); ++i) {
            const double sent = sampleAt(in, c.transparencyType, i);
            double y = transparencyRoundTrip(sent, c.transparencyType, c.type);
            if (!(c.mask && !maskFull(i))) {
                // The plug-in works on the element-type sample; it travels back in the sent type.
                double own = sent;
                if (c.transparencyType != c.type)
                    own = std::floor((sent + 127) / 257);
                own = throughPlugin(own, c.type, false, invert);
                y = c.transparencyType != c.type ? own * 257 : own;
            }
            putSample(out, c.transparencyType, i, y);
        }
        blocks.push_back(std::move(out));
    }
    blocks.push_back(std::vector<uint8_t>(4, 0)); // no descriptor
    return blocks;
}

class FilterRunCases : public FilterRunTest, public ::testing::WithParamInterface<std::tuple<Case, bool>>
{ };

TEST_P(FilterRunCases, ResultEqualsThePlainReference)
{
    const auto& [c, invert] = GetParam();
    const PeerDocument doc = makeDocument(c);
    TessalyPeer peer;
    const auto result = run(peer, invert ? "InvertFilter" : "CopyFilter", doc);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 0);
    EXPECT_EQ(result->transparencyWritten, c.transparency);
    const auto expected = expectedBlocks(c, doc, invert);
    ASSERT_EQ(result->blocks.size(), expected.size());
    for (std::size_t b = 0; b < expected.size(); ++b) {
        ASSERT_EQ(result->blocks[b].size(), expected[b].size()) << "block " << b;
        EXPECT_TRUE(result->blocks[b] == expected[b]) << "block " << b << " differs";
    }
    EXPECT_EQ(peer.waitTendrilExit(20000), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(EveryModeAndType, FilterRunCases,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Invert" : "_Copy");
    });

} // namespace

namespace {

const Case kRgb8{"RGB8", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}};

// The 3 x 3 box blur of the blur plug-ins, with the padding the host gives outside the image.
std::vector<uint8_t> blurred(const std::vector<uint8_t>& in, bool replicate)
{
    std::vector<uint8_t> out(in.size());
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint32_t sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    int32_t sx = x + dx;
                    int32_t sy = y + dy;
                    const bool outside = sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight;
                    if (outside && !replicate) {
                        sum += 7;
                        continue;
                    }
                    sx = std::clamp(sx, 0, kWidth - 1);
                    sy = std::clamp(sy, 0, kHeight - 1);
                    sum += in[std::size_t(sy) * kWidth + std::size_t(sx)];
                }
            }
            out[std::size_t(y) * kWidth + std::size_t(x)] = uint8_t((sum + 4) / 9);
        }
    }
    return out;
}

// A document whose channel blocks span many chunks (bands cut by chunk ends), inverted tile by
// tile through advance state (with the next tile read ahead): every sample comes back.
TEST_F(FilterRunTest, ALargeDocumentComesBackWhole)
{
    constexpr int32_t side = 2048; // 4 MiB a channel
    PeerDocument doc;
    doc.info.elementType = ChannelType_u8;
    doc.info.imageChannels = ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    doc.info.documentChannels = doc.info.imageChannels;
    doc.info.documentSize = doc.info.layerSize = QSize(side, side);
    doc.info.targetArea = DataRect(0, 0, side, side);
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> plane(std::size_t(side) * side);
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint8_t((i * 2654435761u) >> (8 * c + 3));
        doc.channels.push_back(std::move(plane));
    }
    TessalyPeer peer;
    const auto result = run(peer, "InvertFilter", doc);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 0);
    ASSERT_EQ(result->blocks.size(), 4u);
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<uint8_t>& back = result->blocks[c];
        ASSERT_EQ(back.size(), doc.channels[c].size()) << "channel " << c;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < back.size(); ++i)
            wrong += back[i] != uint8_t(255 - doc.channels[c][i]) ? 1 : 0;
        EXPECT_EQ(wrong, 0u) << "channel " << c;
    }
    EXPECT_EQ(peer.waitTendrilExit(20000), std::optional<int>(0));
}

TEST_F(FilterRunTest, BlurReadsPaddedInputByReplicationAndByAFixedValue)
{
    for (bool replicate : {true, false}) {
        SCOPED_TRACE(replicate ? "replicate" : "fixed 7");
        const PeerDocument doc = makeDocument(kRgb8);
        TessalyPeer peer;
        const auto result = run(peer, replicate ? "BlurReplicate" : "BlurFixed", doc);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->result, 0);
        ASSERT_EQ(result->blocks.size(), 4u);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_TRUE(result->blocks[c] == blurred(doc.channels[c], replicate)) << "channel " << c;
    }
}

TEST_F(FilterRunTest, HalfRateInputComesFromTheCoarserLevel)
{
    const PeerDocument doc = makeDocument(kRgb8);
    TessalyPeer peer;
    const auto result = run(peer, "HalfRateFilter", doc);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 0);
    ASSERT_EQ(result->blocks.size(), 4u);

    // The reference level 1 from the same pixels through the image store's own reduction.
    const ChannelSet set = doc.info.imageChannels;
    DataPyramid pyramid(set, ChannelType_u8, QSize(kWidth, kHeight), nullptr);
    std::size_t n = 0;
    for (ChannelId id : set)
        pyramid.detachChannel(id)->writeRect(DataRect(0, 0, kWidth, kHeight), doc.channels[n++].data(), kWidth);
    ASSERT_GE(pyramid.levelCount(), 2);
    const int32_t w1 = (kWidth + 1) / 2;
    const int32_t h1 = (kHeight + 1) / 2;
    std::vector<uint8_t> level1(std::size_t(w1) * h1 * 3);
    ReadLevelRect(pyramid.level(1), DataRect(0, 0, w1, h1), level1.data(), w1 * 3, PixelFormat(set, ChannelType_u8));
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<uint8_t> expected(std::size_t(kWidth) * kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                expected[std::size_t(y) * kWidth + x] = level1[(std::size_t(y / 2) * w1 + std::size_t(x / 2)) * 3 + c];
        EXPECT_TRUE(result->blocks[c] == expected) << "channel " << c;
    }
}

TEST_F(FilterRunTest, TransparencyWrittenByThePluginIsBlendedThroughTheMaskAndSent)
{
    Case c = kRgb8;
    c.mask = true;
    c.transparency = true;
    c.transparencyType = ChannelType_u8;
    const PeerDocument doc = makeDocument(c);
    TessalyPeer peer;
    const auto result = run(peer, "TransparencyFilter", doc);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 0);
    EXPECT_TRUE(result->transparencyWritten);
    ASSERT_EQ(result->blocks.size(), 5u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(result->blocks[k] == doc.channels[k]) << "channel " << k;
    std::vector<uint8_t> expected(doc.transparency.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = maskFull(i) ? uint8_t(255 - doc.transparency[i]) : doc.transparency[i];
    EXPECT_TRUE(result->blocks[3] == expected);
}

TEST_F(FilterRunTest, ProgressIsReportedAndCancelEndsTheRunWithoutResult)
{
    for (uint8_t cancel : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(cancel ? "cancelled" : "not cancelled");
        const PeerDocument doc = makeDocument(kRgb8);
        RecordingPeer peer;
        peer.cancelAnswer = cancel;
        const auto result = run(peer, "ProgressFilter", doc);
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(peer.progress.empty());
        EXPECT_EQ(peer.progress.front(), std::make_pair(16, kHeight));
        if (cancel) {
            EXPECT_EQ(result->result, -128);
            EXPECT_TRUE(result->blocks.empty());
            EXPECT_EQ(peer.progress.size(), 1u);
        } else {
            EXPECT_EQ(result->result, 0);
            EXPECT_EQ(peer.progress.back(), std::make_pair(kHeight, kHeight));
            ASSERT_EQ(result->blocks.size(), 4u);
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_TRUE(result->blocks[k] == doc.channels[k]);
        }
        EXPECT_EQ(peer.waitTendrilExit(20000), std::optional<int>(0));
    }
}

TEST_F(FilterRunTest, PluginErrorsAndMalformedRequestsEndTheRunWithTheirResultOnly)
{
    const struct
    {
        const char* entry;
        int32_t result;
    } cases[] = {{"ErrorFilter", -30}, {"BadRequestFilter", -50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const PeerDocument doc = makeDocument(kRgb8);
        TessalyPeer peer;
        const auto result = run(peer, c.entry, doc);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->result, c.result);
        EXPECT_TRUE(result->blocks.empty());
        EXPECT_EQ(peer.waitTendrilExit(20000), std::optional<int>(0));
    }
}

// A C++ plug-in that lets an exception out of its entry, at any selector: the run fails as a
// plug-in error does (result -1 to Tessaly, nothing else sent, an orderly end) and the log says
// which selector let it out.
TEST_F(FilterRunTest, AnExceptionOutOfThePluginFailsTheRunAsItsErrorAndIsLogged)
{
    const char* const exceptions[] = {"system_error", "runtime_error", "int"};
    const struct
    {
        int selector;
        const char* name;
    } selectors[] = {{1, "parameters"}, {2, "prepare"}, {3, "start"}, {4, "continue"}, {5, "finish"}};
    const PeerDocument doc = makeDocument(kRgb8);
    for (const char* exception : exceptions) {
        for (const auto& at : selectors) {
            SCOPED_TRACE(testing::Message() << exception << " out of " << at.name);
            std::remove(logPath().c_str());
            setenv("VEMAR_PROBE_ACTION", (std::to_string(at.selector) + " " + exception).c_str(), 1);
            TessalyPeer peer;
            const auto result = run(peer, "ThrowingFilter", doc);
            ASSERT_TRUE(result.has_value()) << readFile(logPath());
            EXPECT_EQ(result->result, -1);
            EXPECT_TRUE(result->blocks.empty());
            EXPECT_EQ(peer.waitTendrilExit(20000), std::optional<int>(0));
            const std::string log = readFile(logPath());
            EXPECT_NE(log.find("the plug-in let an exception out of selector " + std::to_string(at.selector)),
                std::string::npos)
                << log;
            EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        }
    }
}

TEST_F(FilterRunTest, ChannelBlocksOfTheWrongSizeEndTheConversationCleanly)
{
    for (int32_t delta : {-1, 1}) {
        SCOPED_TRACE(delta);
        PeerDocument doc = makeDocument(kRgb8);
        doc.channels[1].resize(doc.channels[1].size() + delta);
        TessalyPeer peer;
        EXPECT_FALSE(run(peer, "CopyFilter", doc).has_value());
        EXPECT_EQ(peer.waitTendrilExit(20000), std::optional<int>(0));
        EXPECT_NE(readFile(logPath()).find("image channel block holds"), std::string::npos);
    }
}

} // namespace

#include "plugins/RecordProbeRow.h"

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

} // namespace

namespace {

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

} // namespace

namespace {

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

} // namespace

namespace {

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
