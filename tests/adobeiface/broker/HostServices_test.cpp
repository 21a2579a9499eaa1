// The channel ports, colour services and UI hooks end to end: the real Tendril runs test filter
// plug-ins that use them over a document the peer sends; the result blocks, what the peer was
// asked (colours, progress, cancel) and what the plug-ins recorded are compared with plain
// references computed here.

#include "BlockSamples.h"
#include "RecordingPeer.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/colorservices/ColorConversion.h"
#include "adobeiface/interface/ColorServices.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "app/ResourceBundle.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/resampling/ChannelResampling.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::Testing::RecordingPeer;

namespace {

constexpr int32_t kWidth = 150;
constexpr int32_t kHeight = 100;
const std::string kParm = std::to_string(kSPBadParameterError);
const std::string kNotProvided = std::to_string(kSPUnimplementedError);

// The CMYK output profile of the references comes from Tendril's resource bundle.
const int kBundle = Vemar::RegisterResources();

PeerDocument MakeDocument(ChannelType type, const std::vector<ChannelId>& channels)
{
    PeerDocument doc;
    auto& info = doc.info;
    info.elementType = type;
    for (ChannelId id : channels) {
        info.imageChannels.insert(id);
        info.documentChannels.insert(id);
    }
    info.documentSize = info.layerSize = QSize(kWidth, kHeight);
    info.targetArea = info.maskBounds = DataRect(0, 0, kWidth, kHeight);
    info.title = QStringLiteral("host services");
    uint32_t seed = 5;
    for (size_t k = 0; k < channels.size(); ++k)
        doc.channels.push_back(BlockSamples::randomChannel(kWidth * kHeight, type, seed++));
    return doc;
}

// An own sample inverted in the plug-in's range and brought back; CMYK colour channels travel
// inverted inside the host.
double InvertedThroughPlugin(double x, ChannelType type, bool cmyk)
{
    switch (type) {
    case ChannelType_u8:
        return 255 - x;
    case ChannelType_u16: {
        int64_t own = int64_t(x);
        if (cmyk)
            own = 65535 - own;
        const int64_t host = 32768 - own * 32768 / 65535;
        const int64_t back = host * 65535 / 32768;
        return double(cmyk ? 65535 - back : back);
    }
    default:
        return 1.0 - x;
    }
}

class HostServicesTest : public Testing::TendrilTest
{
protected:
    std::optional<TessalyPeer::RunResult> run(TessalyPeer& peer, const char* entry, const PeerDocument& doc)
    {
        return AdobeIFace::Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_HOST_SERVICES_PLUGINS_PATH, entry, doc);
    }
    std::string report() { return readFile(reportPath()); }
    bool reported(const std::string& line) { return report().find(line + "\n") != std::string::npos; }
};

struct PortCase
{
    const char* name;
    ChannelType type;
    std::vector<ChannelId> channels;
};

class PortRuns : public HostServicesTest, public ::testing::WithParamInterface<PortCase>
{
};

// Every composite channel read through its port and written back inverted through its write port:
// the result blocks are the inverted document.
TEST_P(PortRuns, WritesThroughPortsReachTheResult)
{
    const PortCase& c = GetParam();
    const PeerDocument doc = MakeDocument(c.type, c.channels);
    TessalyPeer peer;
    const auto result = run(peer, "PortsFilter", doc);
    ASSERT_TRUE(result.has_value()) << report();
    EXPECT_EQ(result->result, 0);
    ASSERT_EQ(result->blocks.size(), c.channels.size() + 1) << report();
    const bool cmyk = doc.info.documentChannels.contains(ChannelId_Cyan);
    for (size_t k = 0; k < c.channels.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channels[k]);
        const auto& in = doc.channels[k];
        const auto& out = result->blocks[k];
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            ASSERT_EQ(BlockSamples::sampleAt(out, c.type, i),
                InvertedThroughPlugin(BlockSamples::sampleAt(in, c.type, i), c.type, cmyk))
                << "sample " << i;
        EXPECT_TRUE(reported("channel " + std::to_string(k) + " read 0 write 0")) << report();
    }
    EXPECT_TRUE(reported("channels " + std::to_string(c.channels.size()))) << report();
    EXPECT_TRUE(reported("depth 0 " + std::to_string(channelTypeElementSize(c.type) * 8))) << report();
    EXPECT_TRUE(reported("done")) << report();
}

const PortCase kPortCases[] = {
    {"Gray8", ChannelType_u8, {ChannelId_Gray}},
    {"RGB16", ChannelType_u16, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}},
    {"GrayFloat", ChannelType_f32, {ChannelId_Gray}},
    {"CMYK16", ChannelType_u16, {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black}},
};

INSTANTIATE_TEST_SUITE_P(Documents, PortRuns, ::testing::ValuesIn(kPortCases),
    [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

// Outputs are stored behind the plug-in's requests: a port's write into the output comes after
// every output handed back before it, and is not undone by one of them stored late.
TEST_F(HostServicesTest, PortsMeetTheOutputsStoredBeforeThem)
{
    // Large enough that storing the output takes far longer than the plug-in's next call.
    constexpr int32_t Side = 2048;
    PeerDocument doc;
    doc.info.elementType = ChannelType_u8;
    doc.info.imageChannels.insert(ChannelId_Gray);
    doc.info.documentChannels.insert(ChannelId_Gray);
    doc.info.documentSize = doc.info.layerSize = QSize(Side, Side);
    doc.info.targetArea = doc.info.maskBounds = DataRect(0, 0, Side, Side);
    doc.channels.push_back(BlockSamples::randomChannel(Side * Side, ChannelType_u8, 3));
    TessalyPeer peer;
    const auto result = run(peer, "OutputThenPort", doc);
    ASSERT_TRUE(result.has_value()) << report();
    EXPECT_EQ(result->result, 0);
    ASSERT_EQ(result->blocks.size(), 2u) << report();
    EXPECT_TRUE(reported("corner written 0")) << report();
    EXPECT_TRUE(reported("done")) << report();
    const auto& out = result->blocks[0];
    ASSERT_EQ(out.size(), size_t(Side) * Side);
    EXPECT_EQ(out[0], 20);
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_EQ(out[i], 10) << "sample " << i;
}

// The rest of the ports suite as a plug-in sees it, and the scaled read against the resampler.
TEST_F(HostServicesTest, PortProceduresAndScaledRead)
{
    const PeerDocument doc = MakeDocument(ChannelType_u8, {ChannelId_Gray});
    TessalyPeer peer;
    const auto result = run(peer, "PortsFilter", doc);
    ASSERT_TRUE(result.has_value()) << report();
    const auto& in = doc.channels[0];
    const std::vector<std::string> lines = {
        "levels 0 1",
        "depth 0 8",
        "bounds 0 0 0 100 150",
        "bounds level 1 0 0 0 50 75",
        "bounds past the levels " + kParm + " 0 0 0 0",
        "tiles 0 0 0 64 64",
        "can read 0 1 1",
        "can write read port " + kParm + " 9 1",
        "can write write port 0 1 1",
        "read port for write port 0 1",
        "unknown port " + kParm + " 0",
        // Rows -2 and -1 keep their bytes; row 0 lands in the third row; past the edge stays.
        "clipped read 0 0 0 4 150 171 " + std::to_string(in[0]) + " 171",
        "outside read 0 1",
        "level -1 " + kParm,
        "depth 12 " + kParm,
        "null data " + kParm,
        "write through a read port " + kParm,
        "scaled 0 0 0 20 20",
        "scaled flat " + kParm,
        "new 0",
        "new depth 0 16",
        "new bounds 0 0 0 20 20",
        "own port 0 0 255 127 0",
        "dispose 0 " + kParm,
        "dispose unknown 0",
        "new depth 12 " + kParm,
        "new null " + kParm,
        "new huge -1",
        "done",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(reported(line)) << line << "\n" << report();

    DataChannel source(QSize(kWidth, kHeight), ChannelType_u8);
    ASSERT_TRUE(source.writeRect(source.bounds(), in.data(), kWidth));
    DataChannel scaled(QSize(20, 20), ChannelType_u8);
    scaleChannelBicubic(scaled, source, scaled.bounds(), DataRect(0, 0, 10, 10));
    std::vector<uint8_t> expected(400);
    ASSERT_TRUE(scaled.readRect(scaled.bounds(), expected.data(), 20));
    const std::string got = readFile(reportPath() + ".scaled");
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), expected);
    std::remove((reportPath() + ".scaled").c_str());
}

// Colour picking (4035), conversions, progress (4034), cancel (4033) and the pixel display.
TEST_F(HostServicesTest, ColoursProgressCancelAndDisplay)
{
    const PeerDocument doc = MakeDocument(ChannelType_u8, {ChannelId_Gray});
    RecordingPeer peer;
    peer.pickedColour[0] = 200;
    peer.pickedColour[1] = 100;
    peer.pickedColour[2] = 50;
    peer.cancelAnswer = 1;
    const auto result = run(peer, "ServicesFilter", doc);
    ASSERT_TRUE(result.has_value()) << report();
    EXPECT_EQ(result->result, 0);
    ASSERT_EQ(result->blocks.size(), 2u);
    EXPECT_EQ(result->blocks[0], doc.channels[0]) << "the plug-in wrote nothing";

    // Tessaly was shown the plug-in's colour, then black for the suite's picker.
    ASSERT_EQ(peer.coloursAsked.size(), 2u);
    EXPECT_EQ(peer.coloursAsked[0], (std::array<int16_t, 3>{10, 20, 30}));
    EXPECT_EQ(peer.coloursAsked[1], (std::array<int16_t, 3>{0, 0, 0}));
    EXPECT_EQ(peer.progress, (std::vector<std::pair<int32_t, int32_t>>{{100, 100}, {-5, 100}}));

    const uint8_t red[3] = {255, 0, 0};
    uint8_t gray = 0;
    ASSERT_TRUE(ConvertColorSpace(red, 3, &gray, 1, {kColorSpaceRGB, 1, kColorSpaceGray, 1, 1}));
    const uint8_t white = 255;
    uint8_t rgb[3] = {};
    ASSERT_TRUE(ConvertColorSpace(&white, 1, rgb, 3, {kColorSpaceGray, 1, kColorSpaceRGB, 1, 1}));
    const std::vector<std::string> lines = {
        "pick 0 200 100 50 7",
        "convert 0 " + std::to_string(gray),
        "short record -50",
        "suite pick " + kNotProvided + " 0",
        "convert8 0 " + std::to_string(rgb[0]),
        "convert8 negative " + kParm,
        "abort 1 1",
        "window 1",
        "set cursor " + kNotProvided,
        "ticks 1",
        "display 0",
        "display gray16 0",
        "display float 0",
        "display indexed -50",
        "done",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(reported(line)) << line << "\n" << report();

    // The surface, 8 x 8 BGRA: the RGB map at row 1, column 2, its first column under a mask of 0
    // (a grey square of the checkerboard, by the mask phase); the 16-bit gray map at row 5; the
    // float RGB map at row 7, converted to 8 bits; the rest untouched.
    uint16_t deep[2] = {32768, 0};
    uint8_t deepRgb[6] = {};
    ASSERT_TRUE(ConvertColorSpace(deep, 4, deepRgb, 6, {kColorSpaceGray, 2, kColorSpaceRGB, 1, 2}));
    const float floats[9] = {1.0f, 0.25f, 0.0f, 0.5f, 2.0f, 1.0f, 0.0f, -1.0f, 0.75f}; // interleaved
    uint8_t floatRgb[9] = {};
    ASSERT_TRUE(ConvertColorSpace(floats, 36, floatRgb, 9, {kColorSpaceRGB, 4, kColorSpaceRGB, 1, 3}));
    EXPECT_EQ(floatRgb[0], 255);
    EXPECT_EQ(floatRgb[4], 255) << "clamped";
    EXPECT_EQ(floatRgb[7], 0) << "clamped";
    const std::string surface = readFile(reportPath() + ".surface");
    ASSERT_EQ(surface.size(), 8u * 8u * 4u);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            std::array<uint8_t, 4> want{0x11, 0x11, 0x11, 0x11};
            if (y >= 1 && y < 5 && x >= 2 && x < 7) {
                const int32_t mx = x - 2;
                const int32_t my = y - 1;
                want = mx == 0 ? std::array<uint8_t, 4>{204, 204, 204, 255}
                               : std::array<uint8_t, 4>{7, uint8_t(60 * my), uint8_t(40 * mx), 255};
            }
            if (y >= 5 && y < 7 && x < 3) {
                const uint8_t* p = deepRgb + (y - 5) * 3;
                want = {p[2], p[1], p[0], 255};
            }
            if (y == 7 && x < 3) {
                const uint8_t* p = floatRgb + x * 3;
                want = {p[2], p[1], p[0], 255};
            }
            const uint8_t* got = reinterpret_cast<const uint8_t*>(surface.data()) + (y * 8 + x) * 4;
            EXPECT_EQ((std::array<uint8_t, 4>{got[0], got[1], got[2], got[3]}), want) << x << "," << y;
        }
    }
    EXPECT_GE(deepRgb[0], 254);
    EXPECT_LE(deepRgb[3], 1);
    std::remove((reportPath() + ".surface").c_str());
}

} // namespace
