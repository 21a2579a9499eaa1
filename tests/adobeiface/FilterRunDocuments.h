#pragma once

#include "BlockSamples.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The documents of the whole filter runs through the real Tendril (the peer sends one, the test
// plug-ins work on it, the result blocks are compared with a plain reference computed from the same
// pixels), the fixture that runs one, and the reference of a copy or an invert run.

namespace FilterRunDocuments {

using namespace Vemar::DataStorage;
using BlockSamples::putSample;
using BlockSamples::randomChannel;
using BlockSamples::sampleAt;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

inline int32_t sizeOf(ChannelType type)
{
    return channelTypeElementSize(type);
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

inline const Case kRgb8{"RGB8", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}};

constexpr int32_t kWidth = 150;
constexpr int32_t kHeight = 100;

// The selection of the test documents: full in a checkerboard of 8 x 8 squares, empty elsewhere.
inline bool maskFull(std::size_t i)
{
    const std::size_t x = i % kWidth;
    const std::size_t y = i / kWidth;
    return (x / 8 + y / 8) % 2 == 0;
}

inline PeerDocument makeDocument(const Case& c)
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

class FilterRunTest : public Vemar::Testing::TendrilTest
{
protected:
    std::optional<TessalyPeer::RunResult> run(TessalyPeer& peer, const char* entry, const PeerDocument& doc)
    {
        return Vemar::AdobeIFace::Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_FILTER_PLUGINS_PATH, entry, doc);
    }
};

// What the copy or the invert plug-in makes of one own sample, through the plug-in's ranges
// (16-bit samples travel as 0..32768 and back); cmyk for the colour channels of a CMYK document,
// which the host inverts on the way in and out.
inline double throughPlugin(double x, ChannelType type, bool cmyk, bool invert)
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

// The own sample a transparency sample becomes on its way through a document of another type
// and back, unchanged by the plug-in.
inline double transparencyRoundTrip(double x, ChannelType sent, ChannelType element)
{
    if (sent == element)
        return x;
    if (sent == ChannelType_u16 && element == ChannelType_u8)
        return double((int64_t((int64_t(x) + 127) / 257)) * 257);
    return x;
}

// The expected result blocks of a copy or invert run over every plane.
inline std::vector<std::vector<uint8_t>> expectedBlocks(const Case& c, const PeerDocument& doc, bool invert)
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

// A copy or an invert run over a document of the case, compared with the plain reference.
class FilterRunCases : public FilterRunTest, public ::testing::WithParamInterface<std::tuple<Case, bool>>
{
protected:
    void expectThePlainReference()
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
};

// A case's name among the test's: "RGB8_Invert".
inline std::string caseName(const ::testing::TestParamInfo<std::tuple<Case, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Invert" : "_Copy");
}

} // namespace FilterRunDocuments
