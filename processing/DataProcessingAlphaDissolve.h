#pragma once

#include "kernels/KernelCall.h"
#include "processing/BaseDataProcessing.h"
#include "processing/ProcessingFormats.h"

#include <cstdint>

// The alpha dissolve: a source of levels (typically an alpha channel), scaled by the opacity,
// becomes a two-valued destination (full or 0). Each element compares its level with a threshold
// hashed from its position inside the computed piece, the destination tile index and a seed, so
// the pattern's density follows the level. The pattern depends on how the driver cuts a tile into
// pieces: whole tiles come as one run {4096, 1}.
//
// The hash works on 32-bit values that wrap (unsigned arithmetic, no overflow); its remainders
// are taken on the signed reading of those values, truncated toward zero.
//
// There is no SIMD path.

namespace Vemar::DataStorage {

namespace AlphaDissolveDetail {

// The threshold of element x in a row with n rows left (this one included) of tile t.
inline uint16_t threshold(int32_t tile, int32_t seed, int32_t n, int32_t x)
{
    const uint32_t h = (uint32_t(tile) + 1u) * uint32_t(seed);
    const uint32_t a = uint32_t((int64_t(n) + x) % 67) + 1u;
    const uint32_t x1 = uint32_t(x) + 1u;
    const uint32_t p = (h * 386561u - a * 698050805u - 410971083u) * x1;
    const uint32_t q = ((3003u * x1 + h) * 386561u + 84035u) * a;
    const int32_t remainders = int32_t(q) % 13 + int32_t(p) % 31;
    return static_cast<uint16_t>((p + q) * uint32_t(remainders));
}

// The source level on the 16-bit scale, opacity applied.
inline uint16_t level(u8 v, u8 opacity)
{
    if (opacity == 255)
        return static_cast<uint16_t>(v * 257u);
    return static_cast<uint16_t>((uint32_t(v) * opacity + 127u) / 255u * 257u);
}

inline uint16_t level(u16 v, u16 opacity)
{
    if (opacity == 65535)
        return v;
    return static_cast<uint16_t>((uint32_t(v) * opacity + 32767u) / 65535u);
}

// Levels outside 0..1 clamp (NaN to 0), as every float going to 16 bits does: a level a hair
// above 1.0 stays opaque.
inline uint16_t level(f32 v, f32 opacity)
{
    return convertFormat<u16>(opacity == 1.0f ? v : v * opacity);
}

} // namespace AlphaDissolveDetail

// What the members share whatever their types: the seed, mixed into every threshold.
class AlphaDissolveProcessing : public BaseDataProcessing
{
public:
    int32_t seed() const { return seed_; }
    void setSeed(int32_t seed) { seed_ = seed; }

protected:
    AlphaDissolveProcessing()
        : BaseDataProcessing(0.0f)
    { }

    int32_t seed_ = 1;
};

template <ChannelType D, ChannelType S> class DataProcessing_alpha_dissolve final : public AlphaDissolveProcessing
{
public:
    using ElementD = ElementOf<D>;
    using ElementS = ElementOf<S>;

    using BaseDataProcessing::process;
    using BaseDataProcessing::shortcut;

    void setOpacity(float x) override
    {
        opacity_ = x;
        opacityS_ = scaledOpacity<ElementS>(x);
    }

    ChannelType argumentType(int index) const override { return ArgumentTypeOf<D, S>(index); }

    bool alwaysCheckShortcut() const override { return opacityS_ == ElementS(0); }

    int32_t shortcut(const void* p) override
    {
        constexpr ElementS full = KernelFormat<ElementS>::max;
        if (p) {
            const ElementS value = *static_cast<const ElementS*>(p);
            if (value == ElementS(0) || (value == full && opacityS_ == full))
                return 1;
        }
        return opacityS_ == ElementS(0) ? -1 : 0;
    }

    void process(void* dst, const void* src, const ProcessingSize* size, int32_t tile) override
    {
        using namespace AlphaDissolveDetail;
        auto* d = static_cast<ElementD*>(dst);
        const auto* s = static_cast<const ElementS*>(src);
        for (int32_t y = 0; y < size->rows; ++y) {
            const int32_t n = size->rows - y;
            for (int32_t x = 0; x < size->width; ++x) {
                const uint16_t l = level(s[x], opacityS_);
                d[x] = l != 0 && l >= threshold(tile, seed_, n, x) ? KernelFormat<ElementD>::max : ElementD(0);
            }
            d += TileRowElements;
            s += TileRowElements;
        }
    }

    // The opacity clamped to 0..1 in the source's scale.
    ElementS opacityS() const { return opacityS_; }

private:
    // Starts from the initial opacity 0, so a run before any setOpacity is defined (all 0).
    ElementS opacityS_ = ElementS(0);
};

// The alpha dissolve of the two types (each -1, -2 or -3) with the seed (0 keeps the default 1);
// otherwise the critical message "( D, S ) unsupported parameters type" and a null handle.
BaseDataProcessing::ptr_t CreateAlphaDissolveProcessing(ChannelType d, ChannelType s, int32_t seed);
BaseDataProcessing::ptr_t MakeAlphaDissolveProcessing(ChannelType d, ChannelType s);

} // namespace Vemar::DataStorage
