// Whole filter runs through the real Tendril in which the plug-in asks for more than a plain pass:
// a document of many chunks, padded and coarser input, its own transparency, progress and cancel,
// and the ends a run may take (an error, a malformed request, an exception out of the plug-in,
// channel blocks of the wrong size).

#include "FilterRunDocuments.h"
#include "RecordingPeer.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/transfers/LevelBufferTransfers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using namespace FilterRunDocuments;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::Testing::RecordingPeer;

namespace {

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
