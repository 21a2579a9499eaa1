#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelIpol3.h"
#include "kernels/TileKernelIpol3K.h"
#include "kernels/TileKernelIpol3Wk.h"
#include "processing/BaseDataProcessing.h"
#include "processing/ElementOps.h"
#include "processing/ProcessingFormats.h"
#include "processing/TrySimdKernel.h"

#include <type_traits>

// The interpolation through a weight plane and an opacity: dst = a * (1 - w) + b * w, w being the
// weight scaled to 0..1 and multiplied by the opacity. The plug-in host blends a filter's output
// with its input through the selection mask with it (out = in * (1 - m) + out * m), in place on
// the output channel, at full opacity.
//
// Two computation formats, D taking part in neither: K, the widest of A, B and W, holds the
// opacity and forms weight products; P, the wider of A and B, mixes when no opacity is involved.
//
// shortcut decides per piece, before any arithmetic, whether the piece is simply A (opacity 0 or
// a uniform zero weight), simply B (uniform full weight at full opacity), one value (uniform
// weight over uniform A and B), and otherwise which arithmetic process uses (mode):
// 0 weight plane times opacity, in K; 1 weight plane alone, in P; 2 one constant weight, the
// weight tile's value times the opacity formed once in K, mixed in P. process resets mode to 0,
// so one object serves one driver run at a time. Where A and B are the same integer tile memory
// (an output tile the filter left as the input's), the piece is A whatever the weight.

namespace Vemar::DataStorage {

template <ChannelType D, ChannelType A, ChannelType B, ChannelType W>
class DataProcessing_ipol3 final : public BaseDataProcessing
{
public:
    using ElementD = ElementOf<D>;
    using ElementA = ElementOf<A>;
    using ElementB = ElementOf<B>;
    using ElementW = ElementOf<W>;
    using K = WidestFormat<ElementA, ElementB, ElementW>;
    using P = WidestFormat<ElementA, ElementB>;

    using BaseDataProcessing::process;
    using BaseDataProcessing::shortcut;

    DataProcessing_ipol3()
        : BaseDataProcessing(1.0f)
    { }

    void setOpacity(float x) override
    {
        opacity_ = x;
        opacityK_ = scaledOpacity<K>(x);
    }

    ChannelType argumentType(int index) const override { return ArgumentTypeOf<D, A, B, W>(index); }

    bool alwaysCheckShortcut() const override { return opacityK_ == K(0) || opacityK_ == KernelFormat<K>::max; }

    // A mix of two equal integers is that integer: a * (max - w) + a * w is a * max, which the
    // rounded division gives back exactly (and the widening to K and back does too). Floats are
    // rounded at each step and -0 becomes +0, so a float mix is computed; so is a weight product
    // in float (a float weight below full opacity).
    bool equalFirstSourcesGiveThemBack() const override
    {
        if constexpr (D == A && A == B && std::is_integral_v<ElementA>)
            return std::is_integral_v<K> || opacityK_ == K(0) || opacityK_ == KernelFormat<K>::max;
        else
            return false;
    }

    int32_t shortcut(const void* a, const void* b, const void* w) override
    {
        const bool fullOpacity = opacityK_ == KernelFormat<K>::max;
        if (opacityK_ == K(0))
            return 1;
        if (w) {
            const ElementW weight = *static_cast<const ElementW*>(w);
            if (weight == ElementW(0))
                return 1;
            if (weight == KernelFormat<ElementW>::max && fullOpacity)
                return 2;
            mode_ = 2;
            return a && b ? -1 : 0;
        }
        mode_ = fullOpacity ? 1 : 0;
        return 0;
    }

    void process(void* dst, const void* a, const void* b, const void* w, const ProcessingSize* size, int32_t) override
    {
        auto* d = static_cast<ElementD*>(dst);
        const auto* pa = static_cast<const ElementA*>(a);
        const auto* pb = static_cast<const ElementB*>(b);
        const auto* pw = static_cast<const ElementW*>(w);
        const int32_t mode = mode_;
        mode_ = 0;
        if (mode == 1) {
            if (trySimdKernel<TileKernel_ipol3<ElementD, ElementA, ElementB, ElementW>>(*size, d, pa, pb, pw))
                return;
            walkTileElements(
                size, KernelStep,
                [](ElementA x, ElementB y, ElementW weight) { return ElementOp_ipol3<D, A, B, W>(x, y, weight); }, d,
                pa, pb, pw);
        } else if (mode == 2) {
            // The weight tile is uniform: its first element is its value.
            const K constant = positiveZero(product(convertFormat<K>(pw[0]), opacityK_));
            if (trySimdKernel<TileKernel_ipol3_k<K, ElementD, ElementA, ElementB>>(*size, constant, d, pa, pb))
                return;
            const P weight = convertFormat<P>(constant);
            walkTileElements(
                size, KernelStep,
                [weight](ElementA x, ElementB y) {
                    return convertFormat<ElementD>(
                        positiveZero(blend(convertFormat<P>(x), convertFormat<P>(y), weight)));
                },
                d, pa, pb);
        } else {
            if (trySimdKernel<TileKernel_ipol3_wk<K, ElementD, ElementA, ElementB, ElementW>>(
                    *size, opacityK_, d, pa, pb, pw))
                return;
            const K opacity = opacityK_;
            walkTileElements(
                size, KernelStep,
                [opacity](ElementA x, ElementB y, ElementW weight) {
                    const K scaled = positiveZero(product(convertFormat<K>(weight), opacity));
                    return convertFormat<ElementD>(
                        positiveZero(blend(convertFormat<K>(x), convertFormat<K>(y), scaled)));
                },
                d, pa, pb, pw);
        }
    }

    // The opacity clamped to 0..1 in K: 0..255, 0..65535 or 0.0..1.0.
    K opacityK() const { return opacityK_; }
    // The arithmetic the next process uses; set by shortcut, reset by process.
    int32_t mode() const { return mode_; }

private:
    K opacityK_ = KernelFormat<K>::max;
    int32_t mode_ = 0;
};

// The interpolation of the four types (each -1, -2 or -3) at full opacity; otherwise the critical
// message "( D, A, B ) unsupported parameters type" (W is not shown) and a null handle.
BaseDataProcessing::ptr_t CreateIpol3Processing(ChannelType d, ChannelType a, ChannelType b, ChannelType w);
BaseDataProcessing::ptr_t MakeIpol3Processing(ChannelType d, ChannelType a, ChannelType b, ChannelType w);

} // namespace Vemar::DataStorage
