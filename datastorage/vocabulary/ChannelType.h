#pragma once

#include <cstddef>
#include <cstdint>

// The element type of every sample the image store keeps. Negative values are the numeric
// types; a positive value n names a raw element of n bytes that can only be copied, never
// converted. 0 and values below -4 are not element types.
//
// Types arrive from outside (documents, messages), so anything that sizes memory from a type
// first asks isChannelType(): the size and depth helpers are only defined for valid types.

namespace Vemar::DataStorage {

using ChannelType = int32_t;

constexpr ChannelType ChannelType_u8 = -1; // 8-bit unsigned, 0 .. 255
constexpr ChannelType ChannelType_u16 = -2; // 16-bit unsigned, 0 .. 65535
constexpr ChannelType ChannelType_f32 = -3; // 32-bit IEEE float, nominally 0.0 .. 1.0
constexpr ChannelType ChannelType_f64 = -4; // 64-bit IEEE float, nominally 0.0 .. 1.0

// Raw elements are at most this many bytes; the tile allocator keeps one list per raw size.
constexpr ChannelType MaxRawChannelType = 127;

constexpr bool isNumericChannelType(ChannelType type)
{
    return type >= ChannelType_f64 && type <= ChannelType_u8;
}

constexpr bool isRawChannelType(ChannelType type)
{
    return type >= 1 && type <= MaxRawChannelType;
}

// True for the numeric types -4..-1 and the raw sizes 1..127: the only values any size
// computation, table index or conversion may be given.
constexpr bool isChannelType(ChannelType type)
{
    return isNumericChannelType(type) || isRawChannelType(type);
}

// Bytes per element: 1 << ~type for the numeric types, the value itself for raw types, and 0
// for anything that is not an element type (callers refuse 0 as they refuse an invalid type).
constexpr int32_t channelTypeElementSize(ChannelType type)
{
    if (isNumericChannelType(type))
        return int32_t(1) << ~type;
    if (isRawChannelType(type))
        return type;
    return 0;
}

// Bits per element: 8 << ~type for the numeric types, 8 bits per byte for raw types, 0 otherwise.
constexpr int32_t channelTypeDepth(ChannelType type)
{
    return channelTypeElementSize(type) * 8;
}

// Full-scale value of an integer type as a float (1.0 for the float types, 0 otherwise).
constexpr double channelTypeFullScale(ChannelType type)
{
    switch (type) {
    case ChannelType_u8:
        return 255.0;
    case ChannelType_u16:
        return 65535.0;
    case ChannelType_f32:
    case ChannelType_f64:
        return 1.0;
    default:
        return 0.0;
    }
}

// Human-readable element name, for logs and test output.
constexpr const char* channelTypeName(ChannelType type)
{
    switch (type) {
    case ChannelType_u8:
        return "8-bit unsigned integer";
    case ChannelType_u16:
        return "16-bit unsigned integer";
    case ChannelType_f32:
        return "32-bit IEEE float";
    case ChannelType_f64:
        return "64-bit IEEE float";
    default:
        return isRawChannelType(type) ? "raw element" : "invalid element type";
    }
}

// The C++ element of each numeric type, for templates over element formats.
template <ChannelType Type> struct ChannelTypeElement;
template <> struct ChannelTypeElement<ChannelType_u8>
{
    using type = uint8_t;
};
template <> struct ChannelTypeElement<ChannelType_u16>
{
    using type = uint16_t;
};
template <> struct ChannelTypeElement<ChannelType_f32>
{
    using type = float;
};
template <> struct ChannelTypeElement<ChannelType_f64>
{
    using type = double;
};

// The element type of a C++ element, the inverse of ChannelTypeElement.
template <typename T> inline constexpr ChannelType channelTypeOf = 0;
template <> inline constexpr ChannelType channelTypeOf<uint8_t> = ChannelType_u8;
template <> inline constexpr ChannelType channelTypeOf<uint16_t> = ChannelType_u16;
template <> inline constexpr ChannelType channelTypeOf<float> = ChannelType_f32;
template <> inline constexpr ChannelType channelTypeOf<double> = ChannelType_f64;

} // namespace Vemar::DataStorage
