#pragma once

#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelMul3.h"
#include "processing/BaseDataProcessing.h"
#include "processing/ElementOps.h"
#include "processing/ProcessingFormats.h"
#include "processing/TrySimdKernel.h"

// The three-operand multiplication: dst = a * b * c, each element read as a fraction of its own
// type's full value, computed in the widest of A, B and C. A uniform zero factor makes the piece
// that factor (zero, converted to D by the driver) without computing it; three uniform factors are
// computed once and filled.

namespace Vemar::DataStorage {

namespace Mul3Detail {

// Zero in the factor's own type; a float -0.0 is zero, a NaN is not.
template <typename E> inline bool isZero(const void* p)
{
    return *static_cast<const E*>(p) == E(0);
}

} // namespace Mul3Detail

template <ChannelType D, ChannelType A, ChannelType B, ChannelType C>
class DataProcessing_mul3 final : public BaseDataProcessing
{
public:
    using BaseDataProcessing::process;
    using BaseDataProcessing::shortcut;

    DataProcessing_mul3()
        : BaseDataProcessing(0.0f)
    { }

    ChannelType argumentType(int index) const override { return ArgumentTypeOf<D, A, B, C>(index); }

    int32_t shortcut(const void* a, const void* b, const void* c) override
    {
        using namespace Mul3Detail;
        if (a && isZero<ElementOf<A>>(a))
            return 1;
        if (b && isZero<ElementOf<B>>(b))
            return 2;
        if (c && isZero<ElementOf<C>>(c))
            return 3;
        if (a && b && c)
            return -1;
        return 0;
    }

    void process(void* dst, const void* a, const void* b, const void* c, const ProcessingSize* size, int32_t) override
    {
        auto* d = static_cast<ElementOf<D>*>(dst);
        const auto* pa = static_cast<const ElementOf<A>*>(a);
        const auto* pb = static_cast<const ElementOf<B>*>(b);
        const auto* pc = static_cast<const ElementOf<C>*>(c);
        if (trySimdKernel<TileKernel_mul3<ElementOf<D>, ElementOf<A>, ElementOf<B>, ElementOf<C>>>(
                *size, d, pa, pb, pc))
            return;
        walkTileElements(
            size, KernelStep,
            [](ElementOf<A> x, ElementOf<B> y, ElementOf<C> z) { return ElementOp_mul3<D, A, B, C>(x, y, z); }, d, pa,
            pb, pc);
    }
};

// The multiplication of the four types (each -1, -2 or -3); otherwise the critical message
// "( D, A, B ) unsupported parameters type" (C is not shown) and a null handle.
BaseDataProcessing::ptr_t CreateMul3Processing(ChannelType d, ChannelType a, ChannelType b, ChannelType c);
BaseDataProcessing::ptr_t MakeMul3Processing(ChannelType d, ChannelType a, ChannelType b, ChannelType c);

} // namespace Vemar::DataStorage
