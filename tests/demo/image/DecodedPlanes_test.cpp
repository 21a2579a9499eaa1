// How a reader fills an image's tiles: rows put in any order (from the bottom, as a BMP stores
// them, or band by band out of order) come out where they were put, a row put twice keeps its last
// samples, and rows never put are zero.

#include "tools/demo/image/DecodedPlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

using namespace Vemar::Demo;

namespace {

constexpr int kWidth = 70;
constexpr int kHeight = 200; // four bands of tile rows, the last one short

uint16_t sample(int x, int y, int c)
{
    return uint16_t(x * 977 + y * 131 + c * 4099 + 1);
}

// Row y of 16-bit RGB with alpha as a file holds it, high byte first.
std::vector<uint8_t> rowOf(int y)
{
    std::vector<uint8_t> row;
    for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 4; ++c)
            row.insert(row.end(), {uint8_t(sample(x, y, c) >> 8), uint8_t(sample(x, y, c))});
    return row;
}

TEST(DecodedPlanes, RowsPutInAnyOrderComeOutWhereTheyWerePut)
{
    std::vector<int> bottomUp(kHeight);
    std::iota(bottomUp.rbegin(), bottomUp.rend(), 0);
    // Bands out of order, one band left and taken up again, one row put twice, row 5 never.
    const std::vector<int> shuffled = {130, 131, 2, 3, 199, 4, 130, 70, 6};
    for (const std::vector<int>& order : {bottomUp, shuffled}) {
        SCOPED_TRACE(order.front());
        DemoImage image;
        image.width = kWidth;
        image.height = kHeight;
        image.model = ColourModel::RGB;
        image.bits = 16;
        std::vector<bool> put(kHeight, false);
        for (const int y : order) {
            ASSERT_TRUE(GrowPlanes(image, true, y + 1));
            std::vector<uint8_t> row = rowOf(y);
            // The first time, other samples, which the second time replaces.
            if (!put[std::size_t(y)] && std::count(order.begin(), order.end(), y) > 1)
                row.assign(row.size(), 0xFF);
            put[std::size_t(y)] = true;
            PutPixels(image, row.data(), kWidth, std::size_t(y) * kWidth, 1);
        }
        ASSERT_TRUE(FinishPlanes(image));
        ASSERT_TRUE(image.hasAlpha());
        int wrong = 0;
        const auto channels = image.channels();
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::vector<uint16_t> samples(std::size_t(kWidth) * kHeight);
            ASSERT_TRUE(channels[c]->readRect(channels[c]->bounds(), samples.data(), kWidth * 2));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    if (samples[std::size_t(y) * kWidth + x] != (put[std::size_t(y)] ? sample(x, y, int(c)) : 0)
                        && ++wrong <= 3)
                        ADD_FAILURE() << "channel " << c << ", pixel (" << x << ", " << y << ")";
        }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
