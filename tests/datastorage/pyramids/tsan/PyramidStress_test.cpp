#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// Several threads build the coarser levels of one pyramid at once, each asking for its own mix
// of single tiles, small areas and whole levels, so that whole-block builds race with tile-by-tile
// builds of the same tiles. Between rounds level 0 changes in part. Built and run under
// ThreadSanitizer; after every round each level must equal the same pyramid built by one thread.

using namespace Vemar::DataStorage;

namespace {

const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
const ChannelId Ids[3] = {ChannelId_Red, ChannelId_Green, ChannelId_Blue};
constexpr int32_t Side = 1000;
constexpr int32_t Threads = 4;
constexpr int32_t Rounds = 4;

// Noise with uniform patches, changed in part from round to round.
void paint(DataPyramid& pyramid, int32_t round)
{
    std::mt19937 rng{uint32_t(round)};
    std::vector<uint8_t> pixels(size_t(Side) * Side);
    const int32_t top = round == 0 ? 0 : int32_t(rng() % (Side - 200));
    const int32_t height = round == 0 ? Side : 200;
    for (ChannelId id : RGB) {
        for (uint8_t& v : pixels)
            v = uint8_t(rng());
        const DataRect band(0, top, Side, top + height);
        DataChannel* channel = pyramid.channelForWrite(band, id);
        ASSERT_TRUE(channel->writeRect(band, pixels.data(), Side));
        const uint8_t value = uint8_t(round * 50 + id);
        channel->fill(DataRect(64 * round, top, 64 * round + 320, top + 128).intersected(band), &value);
    }
}

std::vector<uint8_t> levelPixels(DataPyramid& pyramid, int32_t level, ChannelId id)
{
    PyramidLevel& l = pyramid.level(level);
    const DataRect bounds = l.bounds();
    std::vector<uint8_t> out(size_t(bounds.width()) * size_t(bounds.height()));
    EXPECT_TRUE(l.channel(id)->readRect(bounds, out.data(), bounds.width()));
    return out;
}

TEST(PyramidStress, ConcurrentBuildersAgreeWithOneBuilder)
{
    DataPyramid shared(RGB, ChannelType_u8, QSize(Side, Side), nullptr);
    DataPyramid reference(RGB, ChannelType_u8, QSize(Side, Side), nullptr);
    const int32_t levels = shared.levelCount();
    ASSERT_GE(levels, 4);
    for (int32_t round = 0; round < Rounds; ++round) {
        paint(shared, round);
        paint(reference, round);
        std::vector<std::thread> builders;
        for (int32_t t = 0; t < Threads; ++t) {
            builders.emplace_back([&, t] {
                std::mt19937 rng{uint32_t(100 * round + t)};
                for (int32_t step = 0; step < 100; ++step) {
                    const int32_t level = 1 + int32_t(rng() % uint32_t(levels - 1));
                    PyramidLevel& l = shared.level(level);
                    const ChannelId id = Ids[rng() % 3];
                    const int32_t x = int32_t(rng() % uint32_t(l.width()));
                    const int32_t y = int32_t(rng() % uint32_t(l.height()));
                    const int32_t extent = (step + t) % 3 == 0 ? 1 : 64 * int32_t(1 + rng() % 6);
                    const DataRect rect = (step + t) % 7 == 0 ? l.bounds() : DataRect(x, y, x + extent, y + extent);
                    uint8_t sample = 0;
                    DataChannel* channel = l.channel(rect, id);
                    channel->readRect(DataRect(x, y, x + 1, y + 1), &sample, 1);
                }
            });
        }
        for (std::thread& b : builders)
            b.join();
        for (int32_t level = 1; level < levels; ++level) {
            for (ChannelId id : RGB)
                ASSERT_EQ(levelPixels(shared, level, id), levelPixels(reference, level, id))
                    << "round " << round << " level " << level << " channel " << id;
        }
    }
}

} // namespace
