#pragma once

#include <cstdint>

namespace Vemar::Glimmet {

// Element types of a document's channels as stored in its channel chunks: the negative values name
// the sample formats below; a positive value is the byte size of a raw element that the thumbnail
// code carries but never interprets.
enum ElementType : int
{
    ElementU8 = -1,
    ElementU16 = -2,
    ElementF32 = -3,
    ElementF64 = -4,
};

constexpr int TileSide = 64;
constexpr int TileSamples = TileSide * TileSide;

// Sample size in bytes: 1, 2, 4, 8 for -1..-4, the value itself for 0 and above. Types below -4 are
// refused before anyone asks.
constexpr int BytesPerSample(int elementType)
{
    return elementType < 0 ? 1 << (~elementType) : elementType;
}

template <typename T> struct ElementTypeOf;
template <> struct ElementTypeOf<std::uint8_t>
{
    static constexpr int value = ElementU8;
};
template <> struct ElementTypeOf<std::uint16_t>
{
    static constexpr int value = ElementU16;
};
template <> struct ElementTypeOf<float>
{
    static constexpr int value = ElementF32;
};
template <> struct ElementTypeOf<double>
{
    static constexpr int value = ElementF64;
};

} // namespace Vemar::Glimmet
