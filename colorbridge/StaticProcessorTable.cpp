/*
 * Turns two run-time format words into a processor compiled for that pair: each word is looked up
 * as an index from 0 to 23, and together they select a maker function from a compile-time table.
 */
#include "colorbridge/StaticProcessor.h"

#include <array>
#include <utility>

// The 320 static processors, instantiated from one table of words rather than written out.

namespace Vemar::DataStorage {

constexpr const uint32_t* Words = StaticProcessingWords;

namespace {

using Maker = CMM::cProcessing* (*)(const CMM::cXForm::ptr_t&);

// 8/16-bit mixed among themselves, or float with float.
constexpr bool IsStaticPair(uint32_t in, uint32_t out)
{
    // The low three bits are 0 only in the 8 float words, so 8 * 8 + 16 * 16 = 320 pairs pass.
    const bool inFloat = (in & 7u) == 0;
    const bool outFloat = (out & 7u) == 0;
    return inFloat == outFloat;
}

template <uint32_t In, uint32_t Out> CMM::cProcessing* Make(const CMM::cXForm::ptr_t& transform)
{
    return new tDefCMMProcessing<In, Out>(transform);
}

template <std::size_t I> constexpr Maker MakerAt()
{
    constexpr uint32_t in = Words[I / 24];
    constexpr uint32_t out = Words[I % 24];
    // A mixed pair gets a null slot, and no processor is instantiated for it.
    if constexpr (IsStaticPair(in, out))
        return &Make<in, out>;
    else
        return nullptr;
}

template <std::size_t... I> constexpr auto BuildTable(std::index_sequence<I...>)
{
    return std::array<Maker, sizeof...(I)>{MakerAt<I>()...};
}

constexpr auto Makers = BuildTable(std::make_index_sequence<24 * 24>());

int WordIndex(uint32_t word)
{
    for (int i = 0; i < 24; ++i)
        if (Words[i] == word)
            return i;
    return -1;
}

} // namespace

CMM::cProcessing* MakeStaticProcessing(uint32_t in, uint32_t out, const CMM::cXForm::ptr_t& transform)
{
    const int i = WordIndex(in);
    const int o = WordIndex(out);
    if (i < 0 || o < 0)
        return nullptr;
    // Must mirror the split in MakerAt: 13 and 7 give 13 * 24 + 7 = 319, and 319 / 24 = 13, 319 %
    // 24 = 7.
    const Maker make = Makers[std::size_t(i) * 24 + std::size_t(o)];
    return make ? make(transform) : nullptr;
}

} // namespace Vemar::DataStorage
