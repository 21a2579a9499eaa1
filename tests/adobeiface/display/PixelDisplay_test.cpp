// The pixel display into the plug-in's surface, pixel by pixel: packed and planar maps of every
// mode, the selection's corner inside the map, the checkerboard under one or more masks (inverted
// ones too), 16-bit and float maps converted, clipping to the surface, and the refusals.

#include "adobeiface/display/PixelDisplay.h"

#include "adobeiface/colorservices/ColorConversion.h"
#include "adobeiface/display/UIHooksSuite.h"
#include "adobeiface/interface/ColorServices.h"

#include "app/ResourceBundle.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Vemar::AdobeIFace;

namespace {

// The CMYK output profile comes from Tendril's resource bundle.
const int kBundle = Vemar::RegisterResources();

constexpr uint8_t kUntouched = 0x11;

// A surface the test owns; every byte starts as kUntouched.
struct Surface
{
    Surface(int32_t w, int32_t h, int32_t format = kDisplaySurfaceBGR24, int32_t padding = 5)
        : bytes(size_t(w * (format / 8) + padding) * size_t(h), kUntouched)
    {
        record = DisplaySurface{kDisplaySurfaceVersion, w, h, w * (format / 8) + padding, format, 96, 96, bytes.data()};
    }
    // Blue, green, red of a pixel.
    std::array<uint8_t, 3> bgr(int32_t x, int32_t y) const
    {
        const uint8_t* at = bytes.data() + size_t(y) * record.rowBytes + size_t(x) * (record.pixelFormat / 8);
        return {at[0], at[1], at[2]};
    }
    std::array<uint8_t, 3> rgb(int32_t x, int32_t y) const
    {
        const auto b = bgr(x, y);
        return {b[2], b[1], b[0]};
    }
    bool untouched(int32_t x, int32_t y) const
    {
        const auto b = bgr(x, y);
        return b[0] == kUntouched && b[1] == kUntouched && b[2] == kUntouched;
    }
    std::vector<uint8_t> bytes;
    DisplaySurface record{};
};

// An interleaved 8-bit RGB map whose pixel (x, y) of the map is (x, y, x + y).
struct RgbMap
{
    RgbMap(VRect bounds)
        : width(bounds.right - bounds.left)
        , height(bounds.bottom - bounds.top)
        , bytes(size_t(width) * height * 3)
    {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* at = bytes.data() + (size_t(y) * width + x) * 3;
                at[0] = uint8_t(x);
                at[1] = uint8_t(y);
                at[2] = uint8_t(x + y);
            }
        }
        map = PSPixelMap{1, bounds, kImageModeRGBColor, width * 3, 3, 1, bytes.data(), nullptr, nullptr, 0, 0};
    }
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;
    PSPixelMap map{};
};

std::array<uint8_t, 3> Expected(int32_t x, int32_t y)
{
    return {uint8_t(x), uint8_t(y), uint8_t(x + y)};
}

} // namespace

// The selection is bounds and srcRect intersected, taken from srcRect's corner inside the map,
// drawn at (dstCol, dstRow); nothing else of the surface changes.
TEST(PixelDisplay, DrawsTheSelectionFromItsCornerInsideTheMap)
{
    RgbMap m(VRect{100, 200, 120, 230}); // 30 x 20, bounds not at the origin
    Surface s(40, 30);
    const VRect src{105, 210, 130, 225}; // rows 5.., columns 10..24 of the map; cut at the bottom
    ASSERT_EQ(DisplayPixelMap(&m.map, &src, 3, 4, &s.record), 0);
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            const bool drawn = x >= 4 && x < 4 + 15 && y >= 3 && y < 3 + 15;
            if (drawn)
                ASSERT_EQ(s.rgb(x, y), Expected(x - 4 + 10, y - 3 + 5)) << x << "," << y;
            else
                ASSERT_TRUE(s.untouched(x, y)) << x << "," << y;
        }
    }
}

TEST(PixelDisplay, ClipsToTheSurfaceOnEverySide)
{
    RgbMap m(VRect{0, 0, 20, 20});
    const VRect all{0, 0, 20, 20};
    struct Case
    {
        int32_t row;
        int32_t col;
    };
    for (const Case c : {Case{-5, -7}, Case{8, 9}, Case{-3, 12}, Case{30, 0}, Case{0, -25}}) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        Surface s(16, 12, kDisplaySurfaceBGRA32, 0);
        ASSERT_EQ(DisplayPixelMap(&m.map, &all, c.row, c.col, &s.record), 0);
        for (int32_t y = 0; y < 12; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                const int32_t mx = x - c.col;
                const int32_t my = y - c.row;
                if (mx >= 0 && mx < 20 && my >= 0 && my < 20) {
                    ASSERT_EQ(s.rgb(x, y), Expected(mx, my));
                    ASSERT_EQ(s.bytes[size_t(y) * s.record.rowBytes + size_t(x) * 4 + 3], 255);
                } else {
                    ASSERT_TRUE(s.untouched(x, y));
                }
            }
        }
    }
}

// A mask byte of 0 shows only the checkerboard (255 or 204 in cells of 8 x 8, shifted by the
// phase), 255 the pixel, inverted masks the other way round, two masks multiply.
TEST(PixelDisplay, MasksBlendOverTheCheckerboard)
{
    RgbMap m(VRect{0, 0, 24, 24});
    std::vector<uint8_t> first(24 * 24);
    std::vector<uint8_t> second(24 * 24, 128);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 24; ++x)
            first[size_t(y) * 24 + x] = x < 8 ? 0 : x < 16 ? 255 : 128;
    PSPixelMask inner{nullptr, second.data(), 24, 1, 0};
    PSPixelMask outer{nullptr, first.data(), 24, 1, 0};
    m.map.masks = &outer;
    m.map.maskPhaseRow = 0;
    m.map.maskPhaseCol = 0;
    const VRect all{0, 0, 24, 24};

    Surface s(24, 24);
    ASSERT_EQ(DisplayPixelMap(&m.map, &all, 0, 0, &s.record), 0);
    auto board = [](int32_t row, int32_t col) { return uint8_t(((row ^ col) & 8) != 0 ? 204 : 255); };
    for (int32_t y = 0; y < 24; ++y) {
        for (int32_t x = 0; x < 24; ++x) {
            const auto got = s.rgb(x, y);
            const auto pixel = Expected(x, y);
            for (int k = 0; k < 3; ++k) {
                uint8_t want;
                if (x < 8) {
                    want = board(y, x);
                } else if (x < 16) {
                    want = pixel[size_t(k)];
                } else {
                    const float a = 128.0f / 255.0f;
                    want = uint8_t(int32_t(float(pixel[size_t(k)]) * a + (1.0f - a) * float(board(y, x))));
                }
                ASSERT_EQ(got[size_t(k)], want) << x << "," << y << " component " << k;
            }
        }
    }
    EXPECT_EQ(s.rgb(0, 0)[0], 255) << "the cell of (0, 0) is white";
    EXPECT_EQ(s.rgb(0, 8)[0], 204) << "row 8 lies in a grey cell";

    // Inverted: 0 shows the pixel. Two masks of 128: alpha (128/255)^2. A phase shifts the board.
    outer.maskDescription = kPixelMaskInverted;
    outer.next = &inner;
    m.map.maskPhaseRow = 8;
    Surface t(24, 24);
    ASSERT_EQ(DisplayPixelMap(&m.map, &all, 0, 0, &t.record), 0);
    const float a1 = 128.0f / 255.0f;
    for (const int32_t x : {2, 20}) {
        const int32_t y = 3;
        float alpha = (x < 8 ? 1.0f : 127.0f / 255.0f) * a1;
        const uint8_t b = board(y + 8, x);
        for (int k = 0; k < 3; ++k) {
            const float p = float(Expected(x, y)[size_t(k)]);
            EXPECT_EQ(t.rgb(x, y)[size_t(k)], uint8_t(int32_t(p * alpha + (1.0f - alpha) * b))) << x;
        }
    }

    // Version 0 has no masks, whatever the field holds.
    m.map.version = 0;
    Surface u(24, 24);
    ASSERT_EQ(DisplayPixelMap(&m.map, &all, 0, 0, &u.record), 0);
    EXPECT_EQ(u.rgb(2, 3), Expected(2, 3));
}

// The mask bytes follow the selection's corner inside the map, as the samples do.
TEST(PixelDisplay, MaskStartsAtTheSelectionsCorner)
{
    RgbMap m(VRect{0, 0, 16, 16});
    std::vector<uint8_t> mask(16 * 16, 255);
    mask[size_t(5) * 16 + 6] = 0; // map pixel (6, 5)
    PSPixelMask only{nullptr, mask.data(), 16, 1, 0};
    m.map.masks = &only;
    const VRect src{5, 6, 16, 16};
    Surface s(16, 16);
    ASSERT_EQ(DisplayPixelMap(&m.map, &src, 0, 0, &s.record), 0);
    EXPECT_EQ(s.rgb(0, 0), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(s.rgb(1, 0), Expected(7, 5));
}

// Masks apply only when the first mask has data: a version-1 map whose first mask has none is
// drawn whole without masks, whatever follows it in the chain, and the answer is 0, directly and
// through the suite a plug-in acquires.
TEST(PixelDisplay, FirstMaskWithoutDataDrawsWithoutMasks)
{
    RgbMap m(VRect{0, 0, 12, 12});
    std::vector<uint8_t> hidden(12 * 12, 0); // would show only the checkerboard
    PSPixelMask after{nullptr, hidden.data(), 12, 1, 0};
    PSPixelMask firstWithoutData{&after, nullptr, 12, 1, 0};
    m.map.masks = &firstWithoutData;
    const VRect all{0, 0, 12, 12};
    const auto& suite = *static_cast<const UIHooksSuiteRecord*>(GetUIHooksSuite());
    for (const bool throughSuite : {false, true}) {
        SCOPED_TRACE(throughSuite ? "through the suite" : "directly");
        Surface s(12, 12);
        const int32_t result = throughSuite ? suite.DisplayPixels(&m.map, &all, 0, 0, &s.record)
                                            : DisplayPixelMap(&m.map, &all, 0, 0, &s.record);
        ASSERT_EQ(result, 0);
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 12; ++x)
                ASSERT_EQ(s.rgb(x, y), Expected(x, y)) << x << "," << y;
    }
    // The same chain with data in the first mask applies both.
    std::vector<uint8_t> shown(12 * 12, 255);
    firstWithoutData.maskData = shown.data();
    Surface t(12, 12);
    ASSERT_EQ(DisplayPixelMap(&m.map, &all, 0, 0, &t.record), 0);
    EXPECT_EQ(t.rgb(0, 0), (std::array<uint8_t, 3>{255, 255, 255}));
}

// Planar maps of each mode against the colour conversion of the same samples; 16-bit and float
// RGB maps are converted to 8 bits, not read as bytes.
TEST(PixelDisplay, EveryModeConvertsToRGB)
{
    struct Mode
    {
        int32_t imageMode;
        int32_t bytes;
        int32_t space;
        int32_t planes;
    };
    const Mode modes[] = {
        {kImageModeGrayScale, 1, kColorSpaceGray, 1},
        {kImageModeRGBColor, 1, kColorSpaceRGB, 3},
        {kImageModeCMYKColor, 1, kColorSpaceCMYK, 4},
        {kImageModeLabColor, 1, kColorSpaceLab, 3},
        {kImageModeGray16, 2, kColorSpaceGray, 1},
        {kImageModeRGB48, 2, kColorSpaceRGB, 3},
        {kImageModeLab48, 2, kColorSpaceLab, 3},
        {kImageModeCMYK64, 2, kColorSpaceCMYK, 4},
        {kImageModeRGB96, 4, kColorSpaceRGB, 3},
        {kImageModeGray32, 4, kColorSpaceGray, 1},
    };
    constexpr int32_t w = 7;
    constexpr int32_t h = 5;
    for (const Mode& mode : modes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode.imageMode);
        const int32_t plane = w * h * mode.bytes;
        std::vector<uint8_t> planes(size_t(plane) * mode.planes);
        std::vector<uint8_t> interleaved(planes.size());
        for (int32_t p = 0; p < mode.planes; ++p) {
            for (int32_t i = 0; i < w * h; ++i) {
                const double f = double((i * 5 + p * 11) % 17) / 16.0;
                uint8_t* at = planes.data() + size_t(p) * plane + size_t(i) * mode.bytes;
                if (mode.bytes == 1) {
                    *at = uint8_t(std::lround(f * 255));
                } else if (mode.bytes == 2) {
                    const uint16_t v = uint16_t(std::lround(f * 32768));
                    std::memcpy(at, &v, 2);
                } else {
                    const float v = float(f);
                    std::memcpy(at, &v, 4);
                }
                std::memcpy(interleaved.data() + (size_t(i) * mode.planes + p) * mode.bytes, at, size_t(mode.bytes));
            }
        }
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        ASSERT_TRUE(ConvertColorSpace(interleaved.data(), uint32_t(interleaved.size()), rgb.data(),
            uint32_t(rgb.size()), {mode.space, mode.bytes, kColorSpaceRGB, 1, w * h}));

        PSPixelMap map{1, VRect{0, 0, h, w}, mode.imageMode, w * mode.bytes, mode.bytes, plane, planes.data(), nullptr,
            nullptr, 0, 0};
        Surface s(w, h);
        const VRect all{0, 0, h, w};
        ASSERT_EQ(DisplayPixelMap(&map, &all, 0, 0, &s.record), 0);
        for (int32_t i = 0; i < w * h; ++i) {
            const auto got = s.rgb(i % w, i / w);
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(got[size_t(k)], rgb[size_t(i) * 3 + k]) << "pixel " << i;
        }
        if (mode.imageMode == kImageModeRGB48) {
            // Full scale 32768 is 255, not its low byte.
            EXPECT_EQ(rgb[0], 0);
            const uint16_t full = 32768;
            uint8_t out[3] = {};
            const uint16_t px[3] = {full, full, full};
            ASSERT_TRUE(ConvertColorSpace(px, 6, out, 3, {kColorSpaceRGB, 2, kColorSpaceRGB, 1, 1}));
            EXPECT_EQ(out[0], 255);
        }
    }
}

// Refused maps and surfaces draw nothing; an empty selection draws nothing and is no error.
TEST(PixelDisplay, RefusalsDrawNothing)
{
    RgbMap m(VRect{0, 0, 8, 8});
    const VRect all{0, 0, 8, 8};
    auto check = [&](const PSPixelMap& map, const VRect& src, DisplaySurface* surface, int32_t result) {
        Surface s(8, 8);
        DisplaySurface* target = surface != nullptr ? surface : &s.record;
        EXPECT_EQ(DisplayPixelMap(&map, &src, 0, 0, target), result);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_TRUE(s.untouched(x, y));
    };
    const std::vector<int32_t> refused = {kImageModeBitmap, kImageModeIndexedColor, kImageModeHSLColor,
        kImageModeMultichannel, kImageModeDuotone, kImageModeDeepMultichannel, kImageModeDuotone16, 18, -1};
    for (const int32_t mode : refused) {
        SCOPED_TRACE(mode);
        PSPixelMap map = m.map;
        map.imageMode = mode;
        check(map, all, nullptr, kResultParamErr);
    }
    PSPixelMap map = m.map;
    map.baseAddr = nullptr;
    check(map, all, nullptr, kResultParamErr);
    map = m.map;
    map.version = 3;
    check(map, all, nullptr, kResultParamErr);
    // A mask without data after the first cannot be applied.
    PSPixelMask empty{nullptr, nullptr, 8, 1, 0};
    PSPixelMask first{&empty, m.bytes.data(), 8, 1, 0};
    map = m.map;
    map.masks = &first;
    check(map, all, nullptr, kResultParamErr);
    PSPixelMask loop{nullptr, m.bytes.data(), 8, 1, 0};
    loop.next = &loop;
    map.masks = &loop;
    check(map, all, nullptr, kResultParamErr);

    // Empty and inverted selections.
    check(m.map, VRect{0, 0, 0, 8}, nullptr, 0);
    check(m.map, VRect{5, 5, 2, 2}, nullptr, 0);
    check(m.map, VRect{20, 20, 30, 30}, nullptr, 0);

    // Surfaces that cannot be drawn into.
    Surface bad(8, 8);
    DisplaySurface wrong = bad.record;
    wrong.version = 2;
    check(m.map, all, &wrong, kResultParamErr);
    wrong = bad.record;
    wrong.pixelFormat = 16;
    check(m.map, all, &wrong, kResultParamErr);
    wrong = bad.record;
    wrong.rowBytes = 8 * 3 - 1;
    check(m.map, all, &wrong, kResultParamErr);
    wrong = bad.record;
    wrong.pixels = nullptr;
    check(m.map, all, &wrong, kResultParamErr);
    wrong = bad.record;
    wrong.width = -1;
    check(m.map, all, &wrong, kResultParamErr);
    // A map and a surface described larger than memory: -1, and nothing is read or written.
    PSPixelMap vast = m.map;
    vast.bounds = VRect{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    DisplaySurface huge = bad.record;
    huge.width = 0x7FFFFFFF / 3;
    huge.height = 0x7FFFFFFF;
    huge.rowBytes = 0x7FFFFFFF;
    const VRect everything{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    EXPECT_EQ(DisplayPixelMap(&vast, &everything, 0, 0, &huge), kResultFailure);
    EXPECT_EQ(DisplayPixelMap(&m.map, &all, 0, 0, nullptr), kResultParamErr);
    EXPECT_EQ(DisplayPixelMap(nullptr, &all, 0, 0, &bad.record), kResultParamErr);
    EXPECT_EQ(DisplayPixelMap(&m.map, nullptr, 0, 0, &bad.record), kResultParamErr);
    for (const uint8_t b : bad.bytes)
        ASSERT_EQ(b, kUntouched);
}

// Through the suite: a width of 5 (15 bytes a row) shows every row.
TEST(PixelDisplay, ThroughTheSuite)
{
    RgbMap m(VRect{0, 0, 4, 5});
    Surface s(5, 4, kDisplaySurfaceBGR24, 1);
    const VRect all{0, 0, 4, 5};
    ASSERT_EQ(UIHooksSuite::DisplayPixels(&m.map, &all, 0, 0, &s.record), 0);
    EXPECT_EQ(s.rgb(4, 3), Expected(4, 3));
    EXPECT_EQ(s.rgb(0, 3), Expected(0, 3));
    m.map.imageMode = kImageModeIndexedColor;
    EXPECT_EQ(UIHooksSuite::DisplayPixels(&m.map, &all, 0, 0, &s.record), kResultParamErr);
}
