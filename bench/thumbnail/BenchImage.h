#pragma once

// The image the thumbnail benchmarks store and read: 8192 x 6144 (50.3 megapixels, 12288 tiles a
// channel), its tiles drawn from a few smooth patterns so that compressed sizes are realistic.

#include "thumbnail/VemarWriter.h"

#include <cmath>
#include <cstdint>

namespace BenchImage {

constexpr std::uint32_t Width = 8192;
constexpr std::uint32_t Height = 6144;
constexpr int Variants = 16;

// The 64 x 64 8-bit samples of pattern number variant.
inline VemarTest::Bytes tileSamples(int variant)
{
    VemarTest::Bytes samples(4096);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            samples[y * 64 + x] = static_cast<std::uint8_t>(127.5
                + 100 * std::sin(x * 0.09 + variant) * std::cos(y * 0.05 + variant * 0.7) + (x * y + variant) % 7);
    return samples;
}

} // namespace BenchImage
