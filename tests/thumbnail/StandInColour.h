#pragma once

// The colour arithmetic that stands in for the system's colour management in the thumbnail tests,
// natively and in the stand-in colour-system DLL under wine: simple and exact, so that a test can
// tell every pixel and see which path a colour took. Input and output are the four 16-bit words of
// a colour; the type numbers are those of the colour types (1 gray, 2 RGB, 5 Lab, 7 CMYK).

#include <cstdint>

namespace VemarTest {

// Converts one colour of the type to RGB words; false for a type the stand-in does not know.
inline bool StandInToRgb(const std::uint16_t in[4], int type, std::uint16_t out[4])
{
    switch (type) {
    case 1: // gray: the same value in red, green and blue
        out[0] = out[1] = out[2] = in[0];
        break;
    case 2: // RGB: unchanged
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        break;
    case 5: // Lab: L into red, a into green, b into blue
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        break;
    case 7: // CMYK: each ink darkens its complement, black darkens all
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint16_t>((65535u - in[c]) * (65535u - in[3]) / 65535u);
        break;
    default:
        return false;
    }
    out[3] = 0;
    return true;
}

// The 8-bit value a channel sample of 8 bits comes out as through the stand-in (the high byte of
// sample x 257 after the conversion), for each output channel.
inline void StandInPixel(const std::uint8_t* samples, int type, std::uint8_t rgb[3])
{
    std::uint16_t in[4] = {0, 0, 0, 0};
    const int count = type == 1 ? 1 : type == 7 ? 4 : 3;
    for (int c = 0; c < count; ++c)
        in[c] = static_cast<std::uint16_t>(samples[c] * 257);
    std::uint16_t out[4] = {0, 0, 0, 0};
    StandInToRgb(in, type, out);
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<std::uint8_t>(out[c] >> 8);
}

} // namespace VemarTest
