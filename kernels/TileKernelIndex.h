#pragma once

#include "kernels/KernelCall.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// A generated index of every tile kernel member, so that tests and benchmarks can walk whole
// families without naming each template by hand. Each record holds the member's formats and two
// type-erased entries, the SSE2 member and its scalar twin, both called with the same arguments.
//
// Members are numbered as their family numbers them: the formats read as base-3 digits (u8 0,
// u16 1, f32 2), the scalar first where the family has one, then the destination, then the
// operands, the first digit most significant.
//
// Families slot in by adding one table (makeTileKernelTable) in their own .cpp and one line in
// tileKernelFamilies().
// A large family may build its table in parts, one file each, with makeTileKernelTableRange
// (the over families: one file per target format, see TileKernelOverTables.h).

namespace Vemar::DataStorage {

// The erased form of an entry: size, the scalar as its 32 bits (u8 and u16 in the low bits, f32
// as its bit pattern; ignored by families without one), destination, operand pointers.
using TileKernelErasedEntry
    = void (*)(const KernelSize* size, uint32_t scalarBits, void* dst, const void* const* operands);

struct TileKernelMemberInfo
{
    const char* family; // "ipol3_wk"
    int32_t index; // member number within the family
    bool hasScalar; // the first format is the scalar's
    int32_t formatCount; // formats in the name
    int32_t operandCount; // pointers after the destination
    int32_t formats[5]; // element types (-1, -2, -3), in name order
    TileKernelErasedEntry sse2;
    TileKernelErasedEntry scalar;
    // The member takes a float scalar that its name does not list (the constant opacity of the
    // over families); hasScalar stays false, and the erased scalar bits are that float's.
    bool floatScalar = false;
};

struct TileKernelFamilyInfo
{
    const char* family;
    const TileKernelMemberInfo* members;
    int32_t count;
};

// Every family the library builds, in a fixed order.
const std::vector<TileKernelFamilyInfo>& tileKernelFamilies();

// One family each; defined next to the family's instantiation.
TileKernelFamilyInfo tileKernelFamily_invert();
TileKernelFamilyInfo tileKernelFamily_erase();
TileKernelFamilyInfo tileKernelFamily_ipol3();
TileKernelFamilyInfo tileKernelFamily_ipol3_k();
TileKernelFamilyInfo tileKernelFamily_ipol3_wk();
TileKernelFamilyInfo tileKernelFamily_add();
TileKernelFamilyInfo tileKernelFamily_add_sat();
TileKernelFamilyInfo tileKernelFamily_union();
TileKernelFamilyInfo tileKernelFamily_max();
TileKernelFamilyInfo tileKernelFamily_min();
TileKernelFamilyInfo tileKernelFamily_copy();
TileKernelFamilyInfo tileKernelFamily_mul3();
TileKernelFamilyInfo tileKernelFamily_mul();
TileKernelFamilyInfo tileKernelFamily_sub();
TileKernelFamilyInfo tileKernelFamily_sub_clamp();
TileKernelFamilyInfo tileKernelFamily_add_k();
TileKernelFamilyInfo tileKernelFamily_union_k();
TileKernelFamilyInfo tileKernelFamily_scale_k();

// Over-compositing families: one float opacity k besides the five planes (defined next to each
// family's tables, which are split by target format).
TileKernelFamilyInfo tileKernelFamily_over();
TileKernelFamilyInfo tileKernelFamily_over_k();
TileKernelFamilyInfo tileKernelFamily_over_wk();

// "TileKernel_ipol3<u8,u16,u16,f32>".
std::string tileKernelMemberName(const TileKernelMemberInfo& member);

namespace TileKernelIndexDetail {

template <int Digit> using FormatOfDigit = std::conditional_t<Digit == 0, u8, std::conditional_t<Digit == 1, u16, f32>>;

template <int Index, int Count, int... Digits> struct DigitsOf
{
    using type = typename DigitsOf<Index / 3, Count - 1, Index % 3, Digits...>::type;
};
template <int Index, int... Digits> struct DigitsOf<Index, 0, Digits...>
{
    using type = std::integer_sequence<int, Digits...>;
};

template <typename T> inline T scalarFromBits(uint32_t bits)
{
    if constexpr (std::is_same_v<T, f32>) {
        f32 value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    } else {
        return static_cast<T>(bits);
    }
}

template <typename Member, typename D, typename OperandTuple, typename K = void> struct Eraser
{
    template <size_t... I>
    static void call(
        std::index_sequence<I...>, const KernelSize* size, uint32_t scalarBits, void* dst, const void* const* operands)
    {
        if constexpr (std::is_void_v<K>) {
            (void)scalarBits;
            Member::apply(
                size, static_cast<D*>(dst), static_cast<const std::tuple_element_t<I, OperandTuple>*>(operands[I])...);
        } else {
            Member::apply(size, scalarFromBits<K>(scalarBits), static_cast<D*>(dst),
                static_cast<const std::tuple_element_t<I, OperandTuple>*>(operands[I])...);
        }
    }

    static void entry(const KernelSize* size, uint32_t scalarBits, void* dst, const void* const* operands)
    {
        call(std::make_index_sequence<std::tuple_size_v<OperandTuple>>{}, size, scalarBits, dst, operands);
    }
};

template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool HasScalar,
    typename Digits>
struct MemberFromDigits;

template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, int... Digits>
struct MemberFromDigits<Sse2Member, ScalarMember, false, std::integer_sequence<int, Digits...>>
{
    template <typename D, typename... Operands> struct Split
    {
        static constexpr int operandCount = sizeof...(Operands);
        static constexpr TileKernelErasedEntry sse2
            = &Eraser<Sse2Member<D, Operands...>, D, std::tuple<Operands...>>::entry;
        static constexpr TileKernelErasedEntry scalar
            = &Eraser<ScalarMember<D, Operands...>, D, std::tuple<Operands...>>::entry;
    };
    using Entries = Split<FormatOfDigit<Digits>...>;
};

template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, int... Digits>
struct MemberFromDigits<Sse2Member, ScalarMember, true, std::integer_sequence<int, Digits...>>
{
    template <typename K, typename D, typename... Operands> struct Split
    {
        static constexpr int operandCount = sizeof...(Operands);
        static constexpr TileKernelErasedEntry sse2
            = &Eraser<Sse2Member<K, D, Operands...>, D, std::tuple<Operands...>, K>::entry;
        static constexpr TileKernelErasedEntry scalar
            = &Eraser<ScalarMember<K, D, Operands...>, D, std::tuple<Operands...>, K>::entry;
    };
    using Entries = Split<FormatOfDigit<Digits>...>;
};

template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool HasScalar,
    int FormatCount, int Index>
constexpr TileKernelMemberInfo memberInfo(const char* family)
{
    using Digits = typename DigitsOf<Index, FormatCount>::type;
    using Entries = typename MemberFromDigits<Sse2Member, ScalarMember, HasScalar, Digits>::Entries;
    TileKernelMemberInfo info{
        family, Index, HasScalar, FormatCount, Entries::operandCount, {0, 0, 0, 0, 0}, Entries::sse2, Entries::scalar};
    int rest = Index;
    for (int j = FormatCount - 1; j >= 0; --j) {
        info.formats[j] = -1 - rest % 3;
        rest /= 3;
    }
    return info;
}

template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool HasScalar,
    int FormatCount, size_t... Index>
constexpr std::array<TileKernelMemberInfo, sizeof...(Index)> memberTable(
    const char* family, std::index_sequence<Index...>)
{
    return {memberInfo<Sse2Member, ScalarMember, HasScalar, FormatCount, int(Index)>(family)...};
}

constexpr size_t powerOf3(int n)
{
    return n == 0 ? 1 : 3 * powerOf3(n - 1);
}

// Members whose scalar, if any, is a float that the name does not list; the formats are the
// destination's and the operands'.
template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool FloatScalar,
    typename Digits>
struct RangeMemberFromDigits;

template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool FloatScalar,
    int... Digits>
struct RangeMemberFromDigits<Sse2Member, ScalarMember, FloatScalar, std::integer_sequence<int, Digits...>>
{
    using K = std::conditional_t<FloatScalar, f32, void>;
    template <typename D, typename... Operands> struct Split
    {
        static constexpr int operandCount = sizeof...(Operands);
        static constexpr TileKernelErasedEntry sse2
            = &Eraser<Sse2Member<D, Operands...>, D, std::tuple<Operands...>, K>::entry;
        static constexpr TileKernelErasedEntry scalar
            = &Eraser<ScalarMember<D, Operands...>, D, std::tuple<Operands...>, K>::entry;
    };
    using Entries = Split<FormatOfDigit<Digits>...>;
};

template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool FloatScalar,
    int FormatCount, int Index>
constexpr TileKernelMemberInfo rangeMemberInfo(const char* family)
{
    using Digits = typename DigitsOf<Index, FormatCount>::type;
    using Entries = typename RangeMemberFromDigits<Sse2Member, ScalarMember, FloatScalar, Digits>::Entries;
    TileKernelMemberInfo info{family, Index, false, FormatCount, Entries::operandCount, {0, 0, 0, 0, 0}, Entries::sse2,
        Entries::scalar, FloatScalar};
    int rest = Index;
    for (int j = FormatCount - 1; j >= 0; --j) {
        info.formats[j] = -1 - rest % 3;
        rest /= 3;
    }
    return info;
}

template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool FloatScalar,
    int FormatCount, int First, size_t... Offset>
constexpr std::array<TileKernelMemberInfo, sizeof...(Offset)> rangeMemberTable(
    const char* family, std::index_sequence<Offset...>)
{
    return {rangeMemberInfo<Sse2Member, ScalarMember, FloatScalar, FormatCount, First + int(Offset)>(family)...};
}

} // namespace TileKernelIndexDetail

// The 3^FormatCount records of one family, in member order.
template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool HasScalar,
    int FormatCount>
constexpr auto makeTileKernelTable(const char* family)
{
    using namespace TileKernelIndexDetail;
    return memberTable<Sse2Member, ScalarMember, HasScalar, FormatCount>(
        family, std::make_index_sequence<powerOf3(FormatCount)>{});
}

// Members First .. First + Count - 1 of a family without a scalar, or (FloatScalar) with a float
// scalar that the name does not list, so that a large family can build its table in several
// files (one per target format, say) and join them.
template <template <typename...> class Sse2Member, template <typename...> class ScalarMember, bool FloatScalar,
    int FormatCount, int First, int Count>
constexpr auto makeTileKernelTableRange(const char* family)
{
    using namespace TileKernelIndexDetail;
    return rangeMemberTable<Sse2Member, ScalarMember, FloatScalar, FormatCount, First>(
        family, std::make_index_sequence<size_t(Count)>{});
}

} // namespace Vemar::DataStorage
