#pragma once

#include "kernels/KernelCall.h"
#include "processing/BaseDataProcessing.h"
#include "datastorage/vocabulary/ChannelType.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

// The element types of the operations as compile-time values: the operations are class templates
// over ChannelType values (-1 u8, -2 u16, -3 f32), one class per combination, and each factory
// picks the class for the types it is given from a table built here.

namespace Vemar::DataStorage {

template <ChannelType T> struct ElementOfType;
template <> struct ElementOfType<ChannelType_u8>
{
    using type = u8;
};
template <> struct ElementOfType<ChannelType_u16>
{
    using type = u16;
};
template <> struct ElementOfType<ChannelType_f32>
{
    using type = f32;
};

// The C++ type of one element of the ChannelType.
template <ChannelType T> using ElementOf = typename ElementOfType<T>::type;

// Whether the operations have a class for the type.
constexpr bool isProcessingType(ChannelType type)
{
    return type == ChannelType_u8 || type == ChannelType_u16 || type == ChannelType_f32;
}

// An opacity clamped to 0..1 (NaN counts as 0) in the scale of element type E: rounded to
// nearest, ties to even, from its single-precision product with 255 or 65535; a float keeps the
// clamped value (a negative zero becomes +0.0).
template <typename E> inline E scaledOpacity(float x)
{
    const float clamped = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    if constexpr (std::is_same_v<E, f32>)
        return clamped + 0.0f;
    else
        return static_cast<E>(std::lrint(clamped * static_cast<float>(KernelFormat<E>::max)));
}

namespace ProcessingFormatsDetail {

constexpr size_t powerOf3(size_t n)
{
    return n == 0 ? 1 : 3 * powerOf3(n - 1);
}

// Digit j (most significant first) of the member number gives type j: 0 u8, 1 u16, 2 f32.
template <template <ChannelType...> class Op, size_t N, size_t Index, size_t... J>
BaseDataProcessing::ptr_t create(std::index_sequence<J...>)
{
    return BaseDataProcessing::ptr_t(new Op<ChannelType(-1 - int((Index / powerOf3(N - 1 - J)) % 3))...>());
}

template <template <ChannelType...> class Op, size_t N, size_t Index> BaseDataProcessing::ptr_t createMember()
{
    return create<Op, N, Index>(std::make_index_sequence<N>{});
}

template <template <ChannelType...> class Op, size_t N, size_t... Index>
constexpr std::array<BaseDataProcessing::ptr_t (*)(), sizeof...(Index)> table(std::index_sequence<Index...>)
{
    return {&createMember<Op, N, Index>...};
}

} // namespace ProcessingFormatsDetail

// A new Op of the given types, or null when one of them is not u8, u16 or f32.
template <template <ChannelType...> class Op, size_t N>
BaseDataProcessing::ptr_t createProcessingFor(const std::array<ChannelType, N>& types)
{
    using namespace ProcessingFormatsDetail;
    static constexpr auto members = table<Op, N>(std::make_index_sequence<powerOf3(N)>{});
    size_t index = 0;
    for (ChannelType type : types) {
        if (!isProcessingType(type))
            return {};
        index = index * 3 + size_t(-1 - type);
    }
    return members[index]();
}

} // namespace Vemar::DataStorage
