/*
 * Tests the document description in two ways: as a byte stream that is written and parsed, and as
 * the source of derived rectangles and plane lists. For the stream, one helper fills a description
 * that goes through serialize and parse, while another writes the bytes field by field so that one
 * field at a time can be made wrong. The tests of the derived values set the members directly and
 * use no stream. A refused parse has to return false and leave a reason in error().
 */
#include "adobeiface/document/HostDocumentInfo.h"

#include "cmm/Profile.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>

#include <cstring>
#include <functional>
#include <stdexcept>

using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

// Four different bytes, so that a swapped or lost byte shows in the comparison.
constexpr uint32_t kWord = 0x01020304;

// A description with both planes and both colours set. The mask's size agrees with its bounds, 110
// - 10 by 70 - 20, and the title has letters outside ASCII to test its encoding.
HostDocumentInfo rgbDocument()
{
    HostDocumentInfo info;
    info.elementType = ChannelType_u16;
    info.imageChannels = ChannelSet(4, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha);
    info.documentChannels = info.imageChannels;
    info.documentSize = info.layerSize = QSize(300, 200);
    info.targetArea = DataRect(0, 0, 300, 200);
    info.maskBounds = DataRect(10, 20, 110, 70);
    info.hasMask = true;
    info.maskType = ChannelType_u8;
    info.maskSize = QSize(100, 50);
    info.hasTransparency = true;
    info.transparencyType = ChannelType_u8;
    info.transparencySize = QSize(300, 200);
    info.protectedTransparency = true;
    info.foreground.values[0] = 0.25f;
    // The word goes into the float slot as raw bits, so the test compares it with memcmp and not
    // as a number.
    std::memcpy(&info.foreground.values[4], &kWord, 4);
    info.background.values[2] = 0.75f;
    info.savedParameters = true;
    info.title = QStringLiteral("Ünïcode title");
    return info;
}

// The description stream written field by field, each field open to a change.
struct Fields
{
    // The defaults form a stream that parses; each refusal case departs from them in as little as
    // it can.
    qint32 elementType = -1;
    std::vector<qint32> imageIds{2, 3, 4};
    qint32 imageCount = -1; // -1: the list's length
    qint32 width = 64;
    qint32 height = 32;
    qint32 originX = 0;
    QByteArray foreground = QByteArray(20, '\0');
    bool palette = false;
    quint32 paletteCount = 4;
    // The payload is 256 entries of 4 bytes whatever paletteCount says; with the default count of
    // 4 it is still 1024 bytes long.
    QByteArray paletteBytes = QByteArray(1024, '\x11');
    // The right edge is stored inclusively: 63 for a width of 64. A case that changes the width to
    // 0 therefore also sets this to -1.
    qint32 x2 = 63;
};

// The order and width of each item must match what parse reads, since the stream carries no field
// names; one item too many or too few shifts all that follow. QDataStream puts a 4-byte length
// before each byte array and string.
std::vector<uint8_t> stream(const Fields& f)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    // The count may differ from the number of ids that follow, which is how a list longer than the
    // block is made.
    s << f.elementType << (f.imageCount >= 0 ? f.imageCount : qint32(f.imageIds.size()));
    for (qint32 id : f.imageIds)
        s << id;
    s << f.width << f.height << f.width << f.height << f.originX << qint32(0);
    s << qint32(0) << qint32(0) << f.x2 << qint32(f.height - 1); // mask bounds
    s << qint32(0) << qint32(0) << f.x2 << qint32(f.height - 1); // target area
    s << qint8(0) << qint32(-1) << qint32(0) << qint32(0) << qint32(0) << qint32(0); // mask
    s << qint8(0) << qint32(-1) << qint32(0) << qint32(0) << qint32(0) << qint32(0); // transparency
    // This second list, the document's channels, states its true length, so a false imageCount
    // affects the image list alone.
    s << qint32(f.imageIds.size());
    for (qint32 id : f.imageIds)
        s << id;
    s << qint8(0) << qint8(0) << f.foreground << QByteArray(20, '\0');
    s << qint8(f.palette ? 1 : 0);
    // The count and the entries are present only when the flag before them is 1.
    if (f.palette)
        s << f.paletteCount << f.paletteBytes;
    s << qint8(0) << qint8(0) << QStringLiteral("t");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(HostDocumentInfo, SerializedDescriptionReadsBackFieldByField)
{
    HostDocumentInfo info = rgbDocument();
    info.palette = new DataPalette();
    info.palette->setEntryCount(3);
    info.palette->entries()[2] = 0xAABBCCDD;
    std::vector<uint8_t> block;
    info.serialize(block);

    HostDocumentInfo read;
    ASSERT_TRUE(read.parse(block)) << read.error();
    EXPECT_EQ(read.elementType, info.elementType);
    EXPECT_EQ(read.imageChannels, info.imageChannels);
    EXPECT_EQ(read.documentChannels, info.documentChannels);
    EXPECT_EQ(read.documentSize, info.documentSize);
    EXPECT_EQ(read.maskBounds, info.maskBounds);
    EXPECT_EQ(read.targetArea, info.targetArea);
    EXPECT_TRUE(read.hasMask);
    EXPECT_EQ(read.maskType, ChannelType_u8);
    EXPECT_EQ(read.maskSize, info.maskSize);
    EXPECT_TRUE(read.hasTransparency);
    EXPECT_TRUE(read.protectedTransparency);
    EXPECT_EQ(read.foreground.values[0], 0.25f);
    EXPECT_EQ(std::memcmp(&read.foreground.values[4], &kWord, 4), 0);
    // Nothing above sets a colour model or a resolution, so the 2 here and the 72 below are
    // defaults, not values the test chose.
    EXPECT_EQ(read.foreground.model, 2);
    EXPECT_FALSE(read.foreground.profile);
    EXPECT_EQ(read.background.values[2], 0.75f);
    ASSERT_TRUE(read.palette);
    EXPECT_EQ(read.palette->entryCount(), 3);
    EXPECT_EQ(read.palette->entries()[2], 0xAABBCCDDu);
    EXPECT_FALSE(read.profile);
    EXPECT_TRUE(read.savedParameters);
    EXPECT_EQ(read.title, info.title);
    EXPECT_EQ(read.resolution, 72.0);
}

// A profile that cannot be written goes as none, with a line that says so, rather than as the part
// written before the failure; the fields after it still read.
TEST(HostDocumentInfo, AProfileThatCannotBeWrittenGoesAsNone)
{
    HostDocumentInfo info = rgbDocument();
    info.profile = new Vemar::CMM::cProfile();
    info.profile->SetTag(Vemar::CMM::TagSig("desc"), QStringLiteral("Document"));
    info.profile->SetTag(Vemar::CMM::TagSig("wtpt"), QStringLiteral("not a point")); // fails the write
    std::vector<uint8_t> block;
    {
        // The inner scope ends this capture before the one around the parse begins.
        Vemar::Testing::MessageCapture log;
        info.serialize(block);
        EXPECT_TRUE(log.contains("profile could not be written")) << log.all();
    }
    HostDocumentInfo read;
    Vemar::Testing::MessageCapture log;
    ASSERT_TRUE(read.parse(block)) << read.error();
    EXPECT_FALSE(read.profile);
    EXPECT_TRUE(read.savedParameters);
    EXPECT_EQ(read.title, info.title);
}

// The cut takes 59 bytes off the end: 2 flags, 48 for two colours with their lengths, 3 flags and
// 6 for the title. The default stream has no palette, so no palette bytes need counting.
TEST(HostDocumentInfo, BlockEndingEarlyReadsAsZerosFromThere)
{
    std::vector<uint8_t> block = stream(Fields{});
    // Up to and including the document's channel list; colours, flags and title are missing.
    // The tail: two flags, two colour arrays, three flags and the one-letter title.
    block.resize(block.size() - (2 + 2 * (4 + 20) + 3 + (4 + 2)));
    HostDocumentInfo read;
    ASSERT_TRUE(read.parse(block)) << read.error();
    EXPECT_EQ(read.documentChannels.count(), 3);
    // A missing colour does not become all zeros: its fourth value reads as 1. A colour that is
    // present but one byte short is refused instead, as the next test shows.
    EXPECT_EQ(read.foreground.values[3], 1.0f);
    EXPECT_FALSE(read.savedParameters);
    EXPECT_TRUE(read.title.isEmpty());
}

TEST(HostDocumentInfo, RefusesBlocksThatWouldMisleadTheRun)
{
    // Several cases sit at the edge of 32 bits. An inclusive corner of 0x7FFFFFFF has no exclusive
    // edge that fits, and an origin of INT32_MIN cannot be negated to place the layer. With a
    // width of 0x7FFFFFFF the coordinates still fit, but the layer makes the working area too
    // wide.
    const struct
    {
        const char* name;
        std::function<void(Fields&)> change;
    } cases[] = {
        {"short colour payload", [](Fields& f) { f.foreground = QByteArray(19, '\0'); }},
        {"channel id beyond 24", [](Fields& f) { f.imageIds = {2, 25}; }},
        {"negative channel id", [](Fields& f) { f.imageIds = {-3}; }},
        {"list longer than the block", [](Fields& f) { f.imageCount = 0x7FFFFFFF; }},
        {"negative size", [](Fields& f) { f.width = -5; }},
        {"more than 256 palette entries", [](Fields& f) { f.palette = true; f.paletteCount = 257; }},
        {"short palette payload", [](Fields& f) { f.palette = true; f.paletteBytes = QByteArray(1023, 'x'); }},
        {"element type 0", [](Fields& f) { f.elementType = 0; }},
        {"raw element type", [](Fields& f) { f.elementType = 4; }},
        {"corner at the end of the range", [](Fields& f) { f.x2 = 0x7FFFFFFF; }},
        {"layer beyond the range", [](Fields& f) { f.originX = INT32_MIN; }},
        {"working area beyond the store", [](Fields& f) { f.width = 0x7FFFFFFF; }},
        {"empty working area", [](Fields& f) { f.width = 0; f.x2 = -1; }},
    };
    {
        // The unchanged stream must parse first; otherwise the cases below could be refused for a
        // reason that has nothing to do with their change.
        HostDocumentInfo read;
        ASSERT_TRUE(read.parse(stream(Fields{}))) << read.error();
    }
    for (const auto& c : cases) {
        // Fresh defaults for each case, so that changes do not add up.
        Fields f;
        c.change(f);
        HostDocumentInfo read;
        EXPECT_FALSE(read.parse(stream(f))) << c.name;
        EXPECT_FALSE(read.error().empty()) << c.name;
    }
}

// The document is cut to the target area, then joined with the layer, which lies at the negated
// documentOrigin. Document 100 x 80 inside the target gives (10, 10, 50, 80); a 30 x 30 layer with
// origin (20, 5) covers (-20, -5, 10, 25), and the two together span (-20, -5, 50, 80). Without a
// document the layer alone counts.
TEST(HostDocumentInfo, WorkingAreaJoinsDocumentInsideTargetAndLayer)
{
    HostDocumentInfo info;
    info.documentSize = QSize(100, 80);
    info.targetArea = DataRect(10, 10, 50, 200);
    EXPECT_EQ(info.workingArea(), DataRect(10, 10, 50, 80));
    info.layerSize = QSize(30, 30);
    info.documentOrigin = QPoint(20, 5);
    EXPECT_EQ(info.workingArea(), DataRect(-20, -5, 50, 80));
    HostDocumentInfo layerOnly;
    layerOnly.layerSize = QSize(40, 20);
    layerOnly.documentOrigin = QPoint(-3, -4);
    EXPECT_EQ(layerOnly.workingArea(), DataRect(3, 4, 43, 24));
}

TEST(HostDocumentInfo, MaskAndTransparencyRectanglesAreCutToTheWorkingArea)
{
    HostDocumentInfo info;
    info.documentSize = info.layerSize = QSize(100, 80);
    info.targetArea = DataRect(0, 0, 100, 80);
    info.maskBounds = DataRect(-10, 70, 30, 120);
    EXPECT_EQ(info.maskRect(), DataRect(0, 70, 30, 80));
    info.maskOrigin = QPoint(500, 0);
    EXPECT_TRUE(info.maskRect().isEmpty());
    // An empty result must be the default rectangle, not one with crossed edges left over from the
    // cut.
    EXPECT_EQ(info.maskRect(), DataRect());
    info.transparencyOrigin = QPoint(50, 40);
    info.transparencySize = QSize(100, 100);
    // Origin (50, 40) and size 100 x 100 reach to (150, 140), which the working area cuts to (100,
    // 80).
    EXPECT_EQ(info.transparencyRect(), DataRect(50, 40, 100, 80));
}

// The planes keep the channels' order, and transparency adds a mask plane at the end unless the
// mask is itself the only channel. The ink channels ask for inversion, even when just two of them
// are present.
TEST(HostDocumentInfo, PlaneListFollowsTheDocumentChannels)
{
    const struct
    {
        std::vector<ChannelId> channels;
        bool transparency;
        std::vector<ChannelId> planes;
        bool invert;
    } cases[] = {
        {{ChannelId_Mask}, true, {ChannelId_Mask}, false},
        {{ChannelId_Alpha}, false, {ChannelId_Alpha}, false},
        {{ChannelId_Alpha}, true, {ChannelId_Alpha, ChannelId_Mask}, false},
        {{ChannelId_Gray}, false, {ChannelId_Gray}, false},
        {{ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha}, true,
            {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha, ChannelId_Mask}, false},
        {{ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black, ChannelId_Alpha}, false,
            {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black, ChannelId_Alpha}, true},
        {{ChannelId_Cyan, ChannelId_Magenta}, false, {ChannelId_Cyan, ChannelId_Magenta}, true},
        {{ChannelId_L, ChannelId_A, ChannelId_B}, false, {ChannelId_L, ChannelId_A, ChannelId_B}, false},
        {{ChannelId_Indexed}, false, {ChannelId_Indexed}, false},
    };
    for (const auto& c : cases) {
        HostDocumentInfo info;
        info.documentChannels = ChannelSet(c.channels);
        info.hasTransparency = c.transparency;
        // Starts as the opposite of the expected answer, so planeList has to write the flag in
        // both cases and cannot pass by leaving it alone.
        bool invert = !c.invert;
        EXPECT_EQ(info.planeList(invert), c.planes);
        EXPECT_EQ(invert, c.invert);
    }
    // Combinations without a plane list throw: a mask together with alpha, and red mixed with
    // cyan.
    for (const std::vector<ChannelId>& refused :
        {std::vector<ChannelId>{ChannelId_Mask, ChannelId_Alpha}, std::vector<ChannelId>{ChannelId_Red, ChannelId_Cyan}}) {
        HostDocumentInfo info;
        info.documentChannels = ChannelSet(refused);
        bool invert = false;
        EXPECT_THROW(info.planeList(invert), std::runtime_error);
    }
}

} // namespace
