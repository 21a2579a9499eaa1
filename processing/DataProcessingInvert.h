#pragma once

#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelInvert.h"
#include "processing/BaseDataProcessing.h"
#include "processing/ElementOps.h"
#include "processing/ProcessingFormats.h"
#include "processing/TrySimdKernel.h"

// The invert operation: every element becomes the full value of the source's type minus itself,
// written in the destination's type. The plug-in host flips the colour channels of CMYK documents
// with it, in place, once on the way in and once on the way out; a uniform tile stays uniform
// with the inverted value through the base's shortcut (-1 exactly when the source is uniform).

namespace Vemar::DataStorage {

template <ChannelType D, ChannelType S> class DataProcessing_invert final : public BaseDataProcessing
{
public:
    using BaseDataProcessing::process;

    DataProcessing_invert()
        : BaseDataProcessing(0.0f)
    { }

    ChannelType argumentType(int index) const override { return ArgumentTypeOf<D, S>(index); }

    void process(void* dst, const void* src, const ProcessingSize* size, int32_t) override
    {
        auto* d = static_cast<ElementOf<D>*>(dst);
        const auto* s = static_cast<const ElementOf<S>*>(src);
        if (trySimdKernel<TileKernel_invert<ElementOf<D>, ElementOf<S>>>(*size, d, s))
            return;
        walkTileElements(
            size, KernelStep, [](ElementOf<S> x) { return ElementOp_invert<D, S>(x); }, d, s);
    }
};

// The invert operation of the two types (each -1, -2 or -3); otherwise the critical message
// "( D, S ) unsupported parameters type" and a null handle.
BaseDataProcessing::ptr_t CreateInvertProcessing(ChannelType d, ChannelType s);
BaseDataProcessing::ptr_t MakeInvertProcessing(ChannelType d, ChannelType s);

} // namespace Vemar::DataStorage
