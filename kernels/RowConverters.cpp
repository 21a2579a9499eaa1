#include "kernels/RowConverters.h"

#include <cstring>

namespace Vemar::DataStorage {

namespace {

template <bool Streaming, typename D, typename S> void convertSteps(int32_t steps, D* dst, const S* src)
{
    for (int32_t i = 0; i < steps; ++i) {
        const Block16<S> block = loadBlock(src + KernelStep * i);
        storeBlock<Streaming>(dst + KernelStep * i, convertBlock<D>(block));
    }
}

} // namespace

template <typename D, typename S> int32_t RowKernel_convert<D, S>::process(int32_t count, D* dst, const S* src)
{
    const int32_t steps = count / KernelStep;
    if (steps <= 0)
        return steps * KernelStep;
    if (isAligned16(dst) && isAligned16(src)
        && int64_t(steps) * KernelStep * int64_t(sizeof(D)) >= RowStreamingThresholdBytes) {
        convertSteps<true>(steps, dst, src);
        // Streaming stores are weakly ordered: without the fence a reader on another thread,
        // synchronised only by a plain release store, could see stale target bytes.
        _mm_sfence();
    } else {
        convertSteps<false>(steps, dst, src);
    }
    return steps * KernelStep;
}

template <typename D, typename S> int32_t Scalar::RowKernel_convert<D, S>::process(int32_t count, D* dst, const S* src)
{
    const int32_t steps = count / KernelStep;
    if (steps <= 0)
        return steps * KernelStep;
    const int32_t n = steps * KernelStep;
    // Element pointers may be misaligned for their type, so elements go through memcpy.
    for (int32_t i = 0; i < n; ++i) {
        S x;
        std::memcpy(&x, src + i, sizeof x);
        const D y = convertFormat<D>(x);
        std::memcpy(dst + i, &y, sizeof y);
    }
    return n;
}

#define VEMAR_ROW_CONVERTER_DEFINE(D, S)                                                                               \
    template struct RowKernel_convert<D, S>;                                                                           \
    template struct Scalar::RowKernel_convert<D, S>;
VEMAR_ROW_CONVERTER_DEFINE(u8, u8)
VEMAR_ROW_CONVERTER_DEFINE(u8, u16)
VEMAR_ROW_CONVERTER_DEFINE(u8, f32)
VEMAR_ROW_CONVERTER_DEFINE(u16, u8)
VEMAR_ROW_CONVERTER_DEFINE(u16, u16)
VEMAR_ROW_CONVERTER_DEFINE(u16, f32)
VEMAR_ROW_CONVERTER_DEFINE(f32, u8)
VEMAR_ROW_CONVERTER_DEFINE(f32, u16)
VEMAR_ROW_CONVERTER_DEFINE(f32, f32)
#undef VEMAR_ROW_CONVERTER_DEFINE

} // namespace Vemar::DataStorage
