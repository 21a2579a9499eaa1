/*
 * Checks the colour-converting copies between planes, pyramids and pyramid levels against a plain
 * array model. A typical test fills a source and a destination with different model patterns,
 * saves the destination's pixels, runs one copy and compares each pixel with either the converted
 * source pixel or the saved one. The expected colours come from running the same processing one
 * pixel a call, so the copies are judged on placement, clipping and batching rather than on colour
 * values. The first tests pass a processing in explicitly; the later ones use calls that find
 * their own processing from the two containers, where channels such as alpha must be copied
 * unconverted.
 */
#include "colortransfers/LevelColorCopies.h"
#include "colortransfers/PlaneColorCopies.h"

#include "ColorTransferTesting.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;

namespace {

// Names the two container kinds of one copy. The destination comes first, in the same order as the
// arguments of the copy calls.
struct Pair
{
    Kind destination;
    Kind source;
};

// The eight container pairs of the converting copies: into planes from planes, levels and
// pyramids; into pyramids from pyramids, planes and levels; into levels from levels and planes.
const Pair Pairs[] = {
    {Kind::Plane, Kind::Plane},
    {Kind::Plane, Kind::Level},
    {Kind::Plane, Kind::Pyramid},
    {Kind::Pyramid, Kind::Pyramid},
    {Kind::Pyramid, Kind::Plane},
    {Kind::Pyramid, Kind::Level},
    {Kind::Level, Kind::Level},
    {Kind::Level, Kind::Plane},
};

std::string pairName(const Pair& pair)
{
    return std::string(kindName(pair.destination)) + " from " + kindName(pair.source);
}

// The converting copy of the pair, rectangle and position or region and offset.
template <typename Area>
void copyConverted(Image& d, Image& s, const cProcessing::ptr_t& processing, const Area& area, QPoint place)
{
    // Only one member of an Image is set: a Plane image holds a plane, the other two kinds hold a
    // pyramid. The kinds therefore have to be tested before a pointer is dereferenced. The place
    // argument is passed on unchanged and its meaning depends on Area: for a rectangle it is where
    // the top left corner lands in the destination, for a region it is the offset added to each
    // rectangle.
    switch (d.kind) {
    case Kind::Plane:
        if (s.kind == Kind::Plane)
            CopyPlaneConverted(*d.plane, *s.plane, processing, area, place);
        else if (s.kind == Kind::Level)
            CopyPlaneConverted(*d.plane, s.level(), processing, area, place);
        else
            CopyPlaneConverted(*d.plane, *s.pyramid, processing, area, place);
        return;
    case Kind::Pyramid:
        if (s.kind == Kind::Pyramid)
            copyLevelRegionWithTransform(*d.pyramid, *s.pyramid, processing, area, place);
        else if (s.kind == Kind::Plane)
            copyLevelRegionWithTransform(*d.pyramid, *s.plane, processing, area, place);
        else
            copyLevelRegionWithTransform(*d.pyramid, s.level(), processing, area, place);
        return;
    // A level takes only a level or a plane as its source. A pyramid source would reach the else
    // branch, where its plane pointer is null, so Pairs must not list that combination without a
    // new branch here.
    case Kind::Level:
        if (s.kind == Kind::Level)
            copyLevelRegionWithTransform(d.level(), s.level(), processing, area, place);
        else
            copyLevelRegionWithTransform(d.level(), *s.plane, processing, area, place);
        return;
    }
}

// One conversion with its source image and the model's answer for every source pixel.
struct Fixture
{
    // Held by reference, so the conversion must outlive the fixture. The entries of conversions()
    // do, as they sit in a static vector.
    const Conversion& conversion;
    cProcessing::ptr_t processing;
    // Computed from processing, so it must stay declared after it: members are initialised in
    // declaration order, whatever the initialiser list says.
    ProcessingLayout layout;
    // Empty until the first call of source(), then kept for the fixture's lifetime. Tests must
    // make a source before they compare against it.
    std::vector<uint8_t> converted;

    explicit Fixture(const Conversion& c)
        : conversion(c)
        , processing(c.processing())
        , layout(LayoutOf(processing.get()))
    { }

    Image source(Kind kind)
    {
        // Seed 2 gives the same pixels for each container kind, which is why one converted array
        // can serve plane, level and pyramid sources alike. Changing the seed or the fill per kind
        // would make the cached array wrong for later sources. The conversion below dereferences
        // the processing, so it must exist by now.
        Image image = makeImage(kind, conversion.from, conversion.fromType, 2);
        if (converted.empty())
            converted = convertedPixels(*processing, imagePixels(image, layout.in.format), layout);
        return image;
    }
    // Seed 1 differs from the source's seed 2, so that a pixel left unwritten can be told from a
    // copied one. Uniform tiles are switched off, so one found after a copy was produced by that
    // copy.
    Image destination(Kind kind) { return makeImage(kind, conversion.to, conversion.toType, 1, false); }
};

TEST(ColorCopies, EveryRectangleCaseOfEveryPairMatchesTheModel)
{
    Fixture f(conversions()[0]);
    ASSERT_TRUE(f.processing);
    ASSERT_TRUE(f.layout.in.usable && f.layout.out.usable);
    for (const Pair& pair : Pairs) {
        Image source = f.source(pair.source);
        // No shift keeps source and destination tiles aligned, (37, -21) makes them straddle each
        // other's borders, and (-64, 64) moves by one whole tile each way.
        for (const QPoint shift : {QPoint(0, 0), QPoint(37, -21), QPoint(-64, 64)}) {
            for (const RectCase& c : rectCases()) {
                // The sum is made in 64 bits because the int32_t position below could not hold it.
                // A left edge of 2147483640 shifted by 37 gives 2147483677, past INT32_MAX, and
                // that case is skipped.
                if (int64_t(c.rect.left) + shift.x() > INT32_MAX || int64_t(c.rect.top) + shift.y() > INT32_MAX)
                    continue;
                // A fresh destination for each case keeps the writes of one copy from being taken
                // for the untouched pixels of the next.
                Image destination = f.destination(pair.destination);
                const std::vector<uint8_t> before = imagePixels(destination, f.layout.out.format);
                const QPoint position(c.rect.left + shift.x(), c.rect.top + shift.y());
                copyConverted(destination, source, f.processing, c.rect, position);
                // With the shift (37, -21), destination pixel (40, 10) must hold the converted
                // source pixel (3, 31), provided that pixel lies in the rectangle; otherwise it
                // must equal its value in before.
                expectConverted(imagePixels(destination, f.layout.out.format), before, f.converted,
                    f.layout.out.pixelSize, movedRect(c.rect, shift),
                    pairName(pair) + ", " + c.name + " shifted by (" + std::to_string(shift.x()) + ", "
                        + std::to_string(shift.y()) + ")");
                // A failed ASSERT inside expectConverted returns only from that function. Without
                // this check the loops would go on and report a failure for each remaining case.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(ColorCopies, EveryConversionOfEveryPairMatchesTheModel)
{
    // Edges are left, top, right, bottom, with right and bottom exclusive. The first rectangle is
    // the whole image, the second crosses the tile borders at 64 and 128 in both directions, and
    // the third ends exactly on borders, at x = 64 and y = 128.
    const DataRect rects[] = {{0, 0, ModelWidth, ModelHeight}, {60, 50, 140, 129}, {3, 70, 64, 128}};
    for (const Conversion& conversion : conversions()) {
        Fixture f(conversion);
        ASSERT_TRUE(f.processing) << conversion.name;
        for (const Pair& pair : Pairs) {
            Image source = f.source(pair.source);
            for (const DataRect& rect : rects) {
                // The shift (-5, 11) pushes the left five columns of the full rectangle out of the
                // destination, so source column 5 lands in column 0 and the clipping has to move
                // the source start along with it.
                for (const QPoint shift : {QPoint(0, 0), QPoint(-5, 11)}) {
                    Image destination = f.destination(pair.destination);
                    const std::vector<uint8_t> before = imagePixels(destination, f.layout.out.format);
                    copyConverted(
                        destination, source, f.processing, rect, QPoint(rect.left + shift.x(), rect.top + shift.y()));
                    expectConverted(imagePixels(destination, f.layout.out.format), before, f.converted,
                        f.layout.out.pixelSize, movedRect(rect, shift),
                        std::string(conversion.name) + ", " + pairName(pair));
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

TEST(ColorCopies, RegionFormsConvertEachRectangleWithTheSameOffset)
{
    Fixture f(conversions()[1]);
    ASSERT_TRUE(f.processing);
    DataRegion region;
    // This rectangle starts left of the source and the next is wide enough to test its right side.
    // With the offset (7, -9), source pixel (0, 9) lands at (7, 0), while source rows 0 to 8 fall
    // above the destination.
    region.add(DataRect(-10, 0, 30, 20));
    region.add(DataRect(70, 64, 200, 140));
    const QPoint offset(7, -9);
    for (const Pair& pair : Pairs) {
        Image source = f.source(pair.source);
        Image destination = f.destination(pair.destination);
        const std::vector<uint8_t> before = imagePixels(destination, f.layout.out.format);
        copyConverted(destination, source, f.processing, region, offset);
        expectConverted(
            imagePixels(destination, f.layout.out.format), before, f.converted, f.layout.out.pixelSize,
            [&](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
                // The rectangles do not overlap and share one offset, so at most one of them can
                // supply a given destination pixel and the order of the search does not matter.
                for (const DataRect& r : region)
                    if (movedRect(r, offset)(x, y, sx, sy))
                        return true;
                return false;
            },
            pairName(pair));
    }
}

TEST(ColorCopies, UniformSourceTilesBecomeUniformDestinationTiles)
{
    Fixture f(conversions()[0]);
    for (const Pair& pair : Pairs) {
        Image source = f.source(pair.source);
        Image destination = f.destination(pair.destination);
        // The zero position keeps the tiles aligned, so destination tile 1 takes its pixels from
        // source tile 1 alone.
        copyConverted(destination, source, f.processing, source.bounds(), QPoint(0, 0));
        for (ChannelId id : f.conversion.to) {
            const DataChannel& channel = *destination.channel(id);
            // Tile 1 is the one at (1, 0), covering x 64 to 128 and y 0 to 64, which makeImage
            // fills with one value per channel. Tile 0 keeps the varying model, which shows that
            // uniformity is not reported for just any tile.
            EXPECT_TRUE(channel.isTileUniform(1)) << pairName(pair) << " channel " << id;
            EXPECT_FALSE(channel.isTileUniform(0)) << pairName(pair) << " channel " << id;
        }
    }
}

TEST(ColorCopies, CopiesThatCannotRunChangeNothing)
{
    Fixture f(conversions()[0]);
    // A processing of another element type, one whose channels the source lacks, and none.
    const cProcessing::ptr_t wrongType = Conversion{"", RGBSet, ChannelType_u16, CMYKSet, ChannelType_u8}.processing();
    const cProcessing::ptr_t wrongModel = Conversion{"", LabSet, ChannelType_u8, CMYKSet, ChannelType_u8}.processing();
    // Its input fits the RGB source, but it writes Lab channels, which the CMYK destination does
    // not have.
    const cProcessing::ptr_t wrongOutput = Conversion{"", RGBSet, ChannelType_u8, LabSet, ChannelType_u8}.processing();
    // All three must really exist. A null one would silently repeat the case of no processing,
    // which the loop below already adds as its last entry.
    ASSERT_TRUE(wrongType && wrongModel && wrongOutput);
    for (const Pair& pair : Pairs) {
        Image source = f.source(pair.source);
        for (const cProcessing::ptr_t& processing : {wrongType, wrongModel, wrongOutput, cProcessing::ptr_t()}) {
            Image destination = f.destination(pair.destination);
            const std::vector<uint8_t> before = imagePixels(destination, f.layout.out.format);
            copyConverted(destination, source, processing, source.bounds(), QPoint(0, 0));
            EXPECT_EQ(before, imagePixels(destination, f.layout.out.format)) << pairName(pair);
        }
    }
}

TEST(ColorCopies, ALevelThatIsNotCurrentIsBuiltBeforeItIsRead)
{
    Fixture f(conversions()[0]);
    Image source = f.source(Kind::Pyramid);
    PyramidLevel& level1 = source.pyramid->level(1);
    const int32_t w = level1.size().width();
    const int32_t h = level1.size().height();
    PixelPlane destination(f.conversion.to, f.conversion.toType, level1.size(), nullptr);
    // The copy comes before the test's own read of level 1. Reading the level first could bring it
    // up to date and hide a copy that took its pixels too early.
    CopyPlaneConverted(destination, level1, f.processing, level1.bounds(), QPoint(0, 0));
    // The fixture's converted array describes level 0, so the expected result is worked out anew
    // from the reduced pixels of level 1.
    const std::vector<uint8_t> reduced = interleavedPixels(
        [&](ChannelId id) { return level1.channel(level1.bounds(), id); }, w, h, f.layout.in.format);
    const std::vector<uint8_t> want = convertedPixels(*f.processing, reduced, f.layout);
    EXPECT_EQ(
        want, interleavedPixels([&](ChannelId id) { return destination.channel(id); }, w, h, f.layout.out.format));
}

// --- processings of containers, CopyPlane and CopyConverted ---

TEST(ColorCopies, ContainersAskTheBridgeForTheirColourChannels)
{
    Image rgb = makeImage(Kind::Plane, withAlpha(RGBSet), ChannelType_u8, 1);
    Image cmyk = makeImage(Kind::Pyramid, CMYKSet, ChannelType_u16, 1);
    Image rgb16 = makeImage(Kind::Pyramid, RGBSet, ChannelType_u16, 1);
    Image rgbPlane16 = makeImage(Kind::Plane, RGBSet, ChannelType_u16, 1);

    // The source comes first here, as the layout checks below show: RGB goes in and CMYK comes
    // out. The copy calls take the destination first.
    const cProcessing::ptr_t planeToPyramid = createLevelProcessing(*rgb.plane, *cmyk.pyramid);
    ASSERT_TRUE(planeToPyramid);
    const ProcessingLayout layout = LayoutOf(planeToPyramid.get());
    EXPECT_EQ(layout.in.format, PixelFormat(RGBSet, ChannelType_u8)); // alpha is not a colour channel
    EXPECT_EQ(layout.out.format, PixelFormat(CMYKSet, ChannelType_u16));
    EXPECT_TRUE(createLevelProcessing(cmyk.level(), *rgb16.pyramid));
    EXPECT_TRUE(createLevelProcessing(*rgb.plane, cmyk.level()));
    EXPECT_TRUE(CreateLevelPlaneProcessing(cmyk.level(), *rgb.plane));
    EXPECT_TRUE(CreatePlaneProcessing(*rgb.plane, *makeImage(Kind::Plane, LabSet, ChannelType_u8, 1).plane));

    // The same colour model and no profiles on either side: nothing to convert.
    EXPECT_FALSE(createLevelProcessing(*rgb.plane, *rgb16.pyramid));
    EXPECT_FALSE(createLevelProcessing(rgb16.level(), rgb16.level()));
    EXPECT_FALSE(createLevelProcessing(*rgb16.pyramid, *rgb16.pyramid));
    // One plane is 8-bit with alpha and the other 16-bit without, yet no processing is made. A
    // difference in element type or alpha alone is not a colour conversion.
    EXPECT_FALSE(CreatePlaneProcessing(*rgb.plane, *rgbPlane16.plane));
    EXPECT_FALSE(CreateLevelPlaneProcessing(rgb16.level(), *rgb.plane));

    // A pyramid without levels has no colour channels to convert.
    DataPyramid empty;
    EXPECT_FALSE(createLevelProcessing(empty, *cmyk.pyramid));
}

TEST(ColorCopies, CopyPlaneConvertsColourAndCopiesTheRest)
{
    // Describes the containers, alpha included. The processing on the next line is built from the
    // colour channels alone and serves only to compute the expected pixels, since CopyPlane is
    // given none.
    const Conversion conversion{"", withAlpha(RGBSet), ChannelType_u8, withAlpha(CMYKSet), ChannelType_u8};
    const cProcessing::ptr_t processing = Conversion{"", RGBSet, ChannelType_u8, CMYKSet, ChannelType_u8}.processing();
    const ProcessingLayout layout = LayoutOf(processing.get());
    const DataRect rect(10, 20, 140, 120);
    const QPoint position(30, 5);
    for (Kind kind : {Kind::Plane, Kind::Level, Kind::Pyramid}) {
        Image source = makeImage(kind, conversion.from, conversion.fromType, 2);
        const std::vector<uint8_t> converted
            = convertedPixels(*processing, imagePixels(source, layout.in.format), layout);
        PixelPlane destination(conversion.to, conversion.toType, QSize(ModelWidth, ModelHeight), nullptr);
        for (ChannelId id : conversion.to)
            fillModel(*destination.channel(id), id, 1);
        // imagePixels reads from an Image, so the plane is copied into one. From here on the test
        // reads and writes through wrapped only.
        Image wrapped;
        wrapped.plane = std::make_unique<PixelPlane>(destination);
        const std::vector<uint8_t> before = imagePixels(wrapped, layout.out.format);
        const PixelFormat alpha(ChannelSet(1, ChannelId_Alpha), ChannelType_u8);
        const std::vector<uint8_t> alphaBefore = imagePixels(wrapped, alpha);
        const std::vector<uint8_t> sourceAlpha = imagePixels(source, alpha);
        if (kind == Kind::Plane)
            CopyPlane(*wrapped.plane, *source.plane, rect, position);
        else if (kind == Kind::Level)
            CopyPlane(*wrapped.plane, source.level(), rect, position);
        else
            CopyPlane(*wrapped.plane, *source.pyramid, rect, position);
        // CopyPlane takes a position for a rectangle, while movedRect wants an offset: (30 - 10, 5
        // - 20) = (20, -15). Destination pixel (30, 5) thus comes from source pixel (10, 20).
        const auto moved = movedRect(rect, QPoint(position.x() - rect.left, position.y() - rect.top));
        expectConverted(
            imagePixels(wrapped, layout.out.format), before, converted, layout.out.pixelSize, moved, kindName(kind));
        // Alpha is compared with the source's own alpha bytes, not with converted ones, and at one
        // byte per pixel.
        expectConverted(imagePixels(wrapped, alpha), alphaBefore, sourceAlpha, 1, moved,
            std::string("alpha from ") + kindName(kind));
    }
}

TEST(ColorCopies, CopyPlaneWithoutATransformCopiesEveryChannelPlainly)
{
    Image source = makeImage(Kind::Plane, withAlpha(RGBSet), ChannelType_u16, 2);
    Image destination = makeImage(Kind::Plane, withAlpha(RGBSet), ChannelType_u8, 1, false);
    const PixelFormat format(withAlpha(RGBSet), ChannelType_u8);
    const std::vector<uint8_t> before = imagePixels(destination, format);
    // Element types converted as the plain copies convert them: the source read as 8-bit.
    std::vector<uint8_t> plain = imagePixels(source, PixelFormat(withAlpha(RGBSet), ChannelType_u16));
    // Each 16-bit element shrinks to one byte, so half the byte count is also the number of
    // elements, which is what the conversion call takes as its last argument.
    std::vector<uint8_t> narrowed(plain.size() / 2);
    ASSERT_TRUE(ConvertMemoryContiguous(
        narrowed.data(), plain.data(), ChannelType_u8, ChannelType_u16, int32_t(narrowed.size())));
    const DataRegion region(DataRect(5, 5, 100, 90));
    // The region form takes an offset, so the corner (5, 5) lands at (25, 35) and not at (20, 30).
    CopyPlane(*destination.plane, *source.plane, region, QPoint(20, 30));
    expectConverted(imagePixels(destination, format), before, narrowed, format.pixelSize(),
        movedRect(region.rect(0), QPoint(20, 30)), "plain");
}

TEST(ColorCopies, CopyConvertedConvertsColourAndCopiesAlphaForEveryPair)
{
    const cProcessing::ptr_t processing = Conversion{"", RGBSet, ChannelType_u16, LabSet, ChannelType_u16}.processing();
    const ProcessingLayout layout = LayoutOf(processing.get());
    const PixelFormat alpha(ChannelSet(1, ChannelId_Alpha), ChannelType_u16);
    const DataRect rect(0, 10, 150, 100);
    const QPoint position(-20, 40);
    for (const Pair& pair : Pairs) {
        // Plane destinations are served by CopyPlane, which has its own tests above.
        if (pair.destination == Kind::Plane)
            continue;
        for (bool region : {false, true}) {
            Image source = makeImage(pair.source, withAlpha(RGBSet), ChannelType_u16, 2);
            Image destination = makeImage(pair.destination, withAlpha(LabSet), ChannelType_u16, 1, false);
            const std::vector<uint8_t> converted
                = convertedPixels(*processing, imagePixels(source, layout.in.format), layout);
            const std::vector<uint8_t> before = imagePixels(destination, layout.out.format);
            const std::vector<uint8_t> alphaBefore = imagePixels(destination, alpha);
            const std::vector<uint8_t> sourceAlpha = imagePixels(source, alpha);
            // The offset is (-20 - 0, 40 - 10) = (-20, 30). The region form gets this offset and
            // the rectangle form the position, so both must write the same pixels: source (20, 10)
            // lands at (0, 40).
            const QPoint offset(position.x() - rect.left, position.y() - rect.top);
            // A generic lambda lets each branch below pass its own container types, so that the
            // matching CopyConverted overload is chosen at compile time.
            auto run = [&](auto& d, auto& s) {
                if (region)
                    CopyConverted(d, s, DataRegion(rect), offset);
                else
                    CopyConverted(d, s, rect, position);
            };
            if (pair.destination == Kind::Pyramid && pair.source == Kind::Pyramid)
                run(*destination.pyramid, *source.pyramid);
            else if (pair.destination == Kind::Pyramid && pair.source == Kind::Plane)
                run(*destination.pyramid, static_cast<const PixelPlane&>(*source.plane));
            else if (pair.destination == Kind::Pyramid)
                run(*destination.pyramid, source.level());
            else if (pair.source == Kind::Level)
                run(destination.level(), source.level());
            else
                run(destination.level(), static_cast<const PixelPlane&>(*source.plane));
            const std::string what = pairName(pair) + (region ? ", region" : ", rectangle");
            expectConverted(imagePixels(destination, layout.out.format), before, converted, layout.out.pixelSize,
                movedRect(rect, offset), what);
            expectConverted(imagePixels(destination, alpha), alphaBefore, sourceAlpha, 2, movedRect(rect, offset),
                "alpha, " + what);
        }
    }
}

TEST(ColorCopies, CopyConvertedWithoutATransformCopiesPlainly)
{
    Image source = makeImage(Kind::Pyramid, withAlpha(RGBSet), ChannelType_u8, 2);
    Image destination = makeImage(Kind::Pyramid, withAlpha(RGBSet), ChannelType_u8, 1, false);
    const PixelFormat format(withAlpha(RGBSet), ChannelType_u8);
    const std::vector<uint8_t> before = imagePixels(destination, format);
    const std::vector<uint8_t> plain = imagePixels(source, format);
    const DataRect rect(64, 0, 150, 64);
    // Position (0, 64) for a rectangle starting at (64, 0) is the offset (-64, 64) given to
    // movedRect. The move is by whole tiles, so the uniform source tile (1, 0) lands exactly on
    // destination tile (0, 1).
    CopyConverted(*destination.pyramid, *source.pyramid, rect, QPoint(0, 64));
    expectConverted(
        imagePixels(destination, format), before, plain, format.pixelSize(), movedRect(rect, QPoint(-64, 64)), "plain");
}

} // namespace
