#pragma once

#include <cstdint>

// ICC signatures and the engine's colour-space codes (bits 16-20 of the colour format word).
// A signature is a 32-bit number whose bytes, most significant first, are its four characters.

namespace Vemar::CMM {

constexpr uint32_t MakeSignature(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8)
        | uint32_t(uint8_t(d));
}

constexpr uint32_t MakeSignature(const char (&s)[5])
{
    return MakeSignature(s[0], s[1], s[2], s[3]);
}

// Colour-space codes. 1 and 2 are aliases of Gray and RGB kept for old format words.
namespace ColorSpace {
constexpr int GrayAlias = 1;
constexpr int RGBAlias = 2;
constexpr int XYZ = 3;
constexpr int Lab = 4;
constexpr int Gray = 5;
constexpr int RGB = 6;
constexpr int CMY = 7;
constexpr int CMYK = 8;
constexpr int YCbCr = 9;
constexpr int Luv = 10;
constexpr int LuvK = 11;
constexpr int HSV = 12;
constexpr int HLS = 13;
constexpr int Yxy = 14;
constexpr int MCH6 = 15; // 6 to 15 colours: 15 to 24
constexpr int MCHF = 24;
} // namespace ColorSpace

// The ICC signature of a colour-space code, or 0xFFFFFFFF for an unknown code.
uint32_t SignatureFromColorSpace(int code);

// The colour-space code of an ICC colour-space signature, or 0 for one the engine does not know.
int ColorSpaceFromSignature(uint32_t signature);

} // namespace Vemar::CMM
