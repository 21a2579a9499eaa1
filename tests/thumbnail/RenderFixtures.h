#pragma once

// Documents with the thumbnails they must give through the stand-in colour arithmetic
// (StandInColour.h), shared by the native rendering tests and the Windows test driver under wine.

#include "thumbnail/VemarWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VemarTest {

struct RenderFixture
{
    std::string name;
    Bytes document;
    std::int32_t size = 0; // the requested size
    bool drawn = false;    // whether a bitmap comes back
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Expected pixels, blue, green, red, alpha, top-down; empty when only the size is checked.
    Bytes pixels;
};

std::vector<RenderFixture> RenderFixtures();

// A tiled channel of PatternSamples(elementType, width, height, seed), coded with codec 2.
ChannelPlan PatternChannel(int id, int elementType, std::uint32_t width, std::uint32_t height, int seed);

} // namespace VemarTest
