/*
 * Converts, copies, fills and blends element buffers without shared state. A conversion first
 * classifies its type pair, then leaves early if it is empty, and otherwise runs a raw byte copy
 * or a template instantiated for the two numeric types. That work descends from block to row to
 * contiguous or strided run, merging unpadded rows into one run on the way. Fills save their
 * element before storing, and blends switch on the type themselves and share one loop. Copies use
 * memcpy, so source and destination must not overlap.
 */
#include "datastorage/vocabulary/ElementConversion.h"

#include "kernels/KernelCall.h"
#include "kernels/RowConverters.h"
#include "kernels/SimdSwitch.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Vemar::DataStorage {

namespace {

using Byte = unsigned char;
using f64 = double;

// Elements may sit at any byte address (interleaved buffers, odd steps), so every typed access
// goes through memcpy, which the compiler turns into a plain move.
template <typename T> T loadElement(const Byte* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T> void storeElement(Byte* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

constexpr f64 InverseOf255d = 1.0 / 255.0;
constexpr f64 InverseOf65535d = 1.0 / 65535.0;

// Rounded to nearest (ties to even) and clamped to 0..limit; NaN gives 0.
template <typename T, typename F> T clampRound(F product, F limit)
{
    // The negated comparison matters: a comparison with NaN is false, so NaN leaves here together
    // with zero and the negatives.
    if (!(product > F(0)))
        return 0;
    // Testing the limit before rounding keeps lrint away from values it could not represent: for
    // u8, 300.0 or infinity returns 255 here.
    if (product >= limit)
        return static_cast<T>(limit);
    // lrint follows the current floating-point rounding mode, so ties go to even only in the
    // default mode: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<T>(std::lrint(product));
}

template <typename D, typename S> D convertElement(S x)
{
    if constexpr (std::is_same_v<D, S>) {
        return x;
    } else if constexpr (std::is_same_v<D, f64>) {
        if constexpr (std::is_same_v<S, u8>)
            return f64(x) * InverseOf255d;
        else if constexpr (std::is_same_v<S, u16>)
            return f64(x) * InverseOf65535d;
        else
            return f64(x);
    } else if constexpr (std::is_same_v<S, f64>) {
        // The product is formed in double, so 0.5 becomes exactly 127.5 for u8, a tie that rounds
        // to the even 128.
        if constexpr (std::is_same_v<D, u8>)
            return clampRound<u8>(x * 255.0, 255.0);
        else if constexpr (std::is_same_v<D, u16>)
            return clampRound<u16>(x * 65535.0, 65535.0);
        else
            return f32(x);
    } else {
        // The kernels' own rule, so that the row converters and this remainder loop agree.
        return convertFormat<D>(x);
    }
}

template <typename T>
constexpr bool isKernelFormat = std::is_same_v<T, u8> || std::is_same_v<T, u16> || std::is_same_v<T, f32>;

// A pair with f64 on either side has no row converter and goes through the element loop from the
// first element; same-type pairs are plain copies. The constant is tested with if constexpr, so
// the kernel template is not instantiated for those pairs.
template <typename D, typename S>
constexpr bool hasRowConverter = !std::is_same_v<D, S> && isKernelFormat<D> && isKernelFormat<S>;

// count back-to-back elements; the row converter takes the leading whole steps when SSE2 may run.
template <typename D, typename S> void convertContiguous(Byte* dst, const Byte* src, int64_t count)
{
    // Copying bytes leaves float samples outside 0..1 and NaN bit patterns exactly as they were,
    // with no clamping.
    if constexpr (std::is_same_v<D, S>) {
        std::memcpy(dst, src, size_t(count) * sizeof(D));
    } else {
        int64_t i = 0;
        if constexpr (hasRowConverter<D, S>) {
            if (sse2Available() >= 1) {
                // A merged block can exceed the converter's 32-bit count; feed it in chunks.
                constexpr int64_t MaxChunk = std::numeric_limits<int32_t>::max() & ~int64_t(KernelStep - 1);
                while (count - i >= KernelStep) {
                    // Rounding MaxChunk down to a multiple of KernelStep, which the mask needs to
                    // be a power of two, keeps a full chunk free of a partial step. The index
                    // advances by what process returns, so the loop relies on it converting at
                    // least one step for each chunk of KernelStep or more.
                    const int32_t chunk = int32_t(std::min(count - i, MaxChunk));
                    i += RowKernel_convert<D, S>::process(chunk, reinterpret_cast<D*>(dst + i * int64_t(sizeof(D))),
                        reinterpret_cast<const S*>(src + i * int64_t(sizeof(S))));
                }
            }
        }
        // Converts what the kernel left, fewer than KernelStep elements, or the entire run when no
        // kernel was used. Because i carries on from the kernel loop, no element is skipped or
        // converted twice.
        for (; i < count; ++i)
            storeElement(dst + i * int64_t(sizeof(D)), convertElement<D>(loadElement<S>(src + i * int64_t(sizeof(S)))));
    }
}

template <typename D, typename S>
void convertStrided(Byte* dst, const Byte* src, int64_t count, int dstStep, int srcStep)
{
    // The 64-bit index makes i * dstStep and i * srcStep 64-bit products, so long runs do not
    // overflow int. Bytes between the destination elements are not written.
    for (int64_t i = 0; i < count; ++i)
        storeElement(dst + i * dstStep, convertElement<D>(loadElement<S>(src + i * srcStep)));
}

template <typename D, typename S> void convertRow(Byte* dst, const Byte* src, int64_t count, int dstStep, int srcStep)
{
    // Both steps must equal their element sizes: u8 to u16 is contiguous only with source step 1
    // and destination step 2. One interleaved side is enough to require the strided loop.
    if (dstStep == int(sizeof(D)) && srcStep == int(sizeof(S)))
        convertContiguous<D, S>(dst, src, count);
    else
        convertStrided<D, S>(dst, src, count, dstStep, srcStep);
}

template <typename D, typename S>
void convertBlock2D(
    Byte* dst, const Byte* src, int width, int height, int dstStep, int srcStep, int dstPitch, int srcPitch)
{
    const bool contiguous = dstStep == int(sizeof(D)) && srcStep == int(sizeof(S));
    // Rows merge only if neither buffer has padding: 100 elements from u8 to u16 need a source
    // pitch of 100 and a destination pitch of 200. With any other pitch the rows are converted one
    // by one, which leaves destination padding untouched.
    if (contiguous && int64_t(dstPitch) == int64_t(width) * int64_t(sizeof(D))
        && int64_t(srcPitch) == int64_t(width) * int64_t(sizeof(S))) {
        // The cast comes before the multiplication, so the element count of a very large block
        // does not overflow int.
        convertContiguous<D, S>(dst, src, int64_t(width) * height);
        return;
    }
    for (int r = 0; r < height; ++r)
        convertRow<D, S>(dst + ptrdiff_t(r) * dstPitch, src + ptrdiff_t(r) * srcPitch, width, dstStep, srcStep);
}

// Raw elements of one size: copied, never converted.
void copyRawRow(Byte* dst, const Byte* src, int size, int64_t count, int dstStep, int srcStep)
{
    if (dstStep == size && srcStep == size) {
        std::memcpy(dst, src, size_t(count) * size_t(size));
        return;
    }
    for (int64_t i = 0; i < count; ++i)
        std::memcpy(dst + i * dstStep, src + i * srcStep, size_t(size));
}

void copyRawBlock(
    Byte* dst, const Byte* src, int size, int width, int height, int dstStep, int srcStep, int dstPitch, int srcPitch)
{
    // Same merging rule as for numeric blocks: 3-byte elements in rows of 10 become one copy only
    // when both pitches are 30.
    if (dstStep == size && srcStep == size && dstPitch == srcPitch
        && int64_t(dstPitch) == int64_t(width) * int64_t(size)) {
        copyRawRow(dst, src, size, int64_t(width) * height, size, size);
        return;
    }
    for (int r = 0; r < height; ++r)
        copyRawRow(dst + ptrdiff_t(r) * dstPitch, src + ptrdiff_t(r) * srcPitch, size, width, dstStep, srcStep);
}

template <typename T> struct Tag
{
    using type = T;
};

// Calls fn(Tag<D>, Tag<S>) for a pair of numeric types; false for anything else.
template <typename Fn> bool withNumericPair(ChannelType dstType, ChannelType srcType, Fn&& fn)
{
    // Turns two run-time type codes into compile-time types. The outer switch fixes the
    // destination tag and this lambda the source tag, so fn is instantiated for all 16
    // combinations and must compile for each, including equal types.
    auto withSource = [&](auto dstTag) {
        switch (srcType) {
        case ChannelType_u8:
            fn(dstTag, Tag<u8>{});
            return true;
        case ChannelType_u16:
            fn(dstTag, Tag<u16>{});
            return true;
        case ChannelType_f32:
            fn(dstTag, Tag<f32>{});
            return true;
        case ChannelType_f64:
            fn(dstTag, Tag<f64>{});
            return true;
        default:
            return false;
        }
    };
    switch (dstType) {
    case ChannelType_u8:
        return withSource(Tag<u8>{});
    case ChannelType_u16:
        return withSource(Tag<u16>{});
    case ChannelType_f32:
        return withSource(Tag<f32>{});
    case ChannelType_f64:
        return withSource(Tag<f64>{});
    default:
        return false;
    }
}

enum class PairKind
{
    Numeric,
    Raw,
    Unsupported
};

// Selected before any size test, so an unsupported pair is reported even when nothing would be
// converted. Values that are not element types (0, below -4, above 127) are unsupported.
PairKind selectPair(ChannelType dstType, ChannelType srcType)
{
    if (isNumericChannelType(dstType) && isNumericChannelType(srcType))
        return PairKind::Numeric;
    // Raw types have to match exactly, since equal width is not enough: raw type 2 and
    // ChannelType_u16 both take two bytes, yet the pair is refused.
    if (isRawChannelType(dstType) && dstType == srcType)
        return PairKind::Raw;
    qCritical("can't convert memory for src type: %d, dst type: %d\n", srcType, dstType);
    return PairKind::Unsupported;
}

// ---------------------------------------------------------------------------------------------
// Fills

constexpr int MaxElementSize = MaxRawChannelType;

void fillRun(Byte* dst, const Byte* value, int size, int64_t count)
{
    // Sizes 1, 2, 4 and 8 are filled with memset or word-sized stores; any other size, such as 3
    // or 16, is copied element by element. The caller has already checked that size and count are
    // positive.
    switch (size) {
    case 1:
        std::memset(dst, value[0], size_t(count));
        return;
    case 2: {
        // Two elements per 32-bit word, then the odd last one.
        const uint16_t element = loadElement<uint16_t>(value);
        // Both halves hold the same element, so byte order does not matter: 0x1234 becomes
        // 0x12341234.
        const uint32_t pair = uint32_t(element) | (uint32_t(element) << 16);
        const int64_t words = count / 2;
        for (int64_t i = 0; i < words; ++i)
            storeElement(dst + 4 * i, pair);
        // For five elements the loop stores two words, bytes 0 to 7, and the last element goes to
        // byte 8.
        if (count & 1)
            storeElement(dst + 4 * words, element);
        return;
    }
    case 4: {
        const uint32_t element = loadElement<uint32_t>(value);
        for (int64_t i = 0; i < count; ++i)
            storeElement(dst + 4 * i, element);
        return;
    }
    case 8: {
        const uint64_t element = loadElement<uint64_t>(value);
        for (int64_t i = 0; i < count; ++i)
            storeElement(dst + 8 * i, element);
        return;
    }
    default:
        for (int64_t i = 0; i < count; ++i)
            std::memcpy(dst + i * size, value, size_t(size));
        return;
    }
}

void fillStrided(Byte* dst, const Byte* value, int size, int64_t count, int step)
{
    for (int64_t i = 0; i < count; ++i)
        std::memcpy(dst + i * step, value, size_t(size));
}

// ---------------------------------------------------------------------------------------------
// Blends

// Integer blends only make sense for factors in (0, 1]; a larger (or NaN) factor would push
// the rounded weight outside the element's range, so it is limited to 1 and NaN moves nothing.
float integerBlendFactor(float factor)
{
    // NaN needs its own test, because std::min(NaN, 1.0f) returns its first argument and lrint has
    // no defined result for NaN.
    if (std::isnan(factor))
        return 0.0f;
    return std::min(factor, 1.0f);
}

template <typename T, typename Fn> void blendEach(Byte* dst, const Byte* src, int count, Fn&& rule)
{
    for (int i = 0; i < count; ++i) {
        const Byte* s = src + i * int64_t(sizeof(T));
        Byte* d = dst + i * int64_t(sizeof(T));
        // Both elements are loaded before the store, so dst and src may be the same buffer. If src
        // started one element below dst, each step would read a value that the previous step had
        // already blended. The index is passed on so that masked blends can find their weight.
        storeElement(d, rule(loadElement<T>(d), loadElement<T>(s), i));
    }
}

// ---------------------------------------------------------------------------------------------
// The common course of the conversions

template <typename TypeTag> using TagType = typename TypeTag::type;

// False for an unsupported pair; true at once when there is nothing to convert; otherwise
// raw() for a pair copied as raw bytes, or numeric(Tag<D>, Tag<S>) for a numeric pair.
template <typename Raw, typename Numeric>
bool convertPair(ChannelType dstType, ChannelType srcType, bool nothingToDo, Raw&& raw, Numeric&& numeric)
{
    const PairKind kind = selectPair(dstType, srcType);
    if (kind == PairKind::Unsupported)
        return false;
    // Comes after the pair check, so an empty request with an unsupported pair still fails.
    if (nothingToDo)
        return true;
    if (kind == PairKind::Raw) {
        raw();
        return true;
    }
    // selectPair has established that both types are numeric, so one of the 16 combinations
    // matches and the result is true.
    return withNumericPair(dstType, srcType, numeric);
}

} // namespace

bool ConvertMemory(void* dst, const void* src, ChannelType dstType, ChannelType srcType, int width, int height,
    int dstStep, int srcStep, int dstPitch, int srcPitch)
{
    Byte* d = static_cast<Byte*>(dst);
    const Byte* s = static_cast<const Byte*>(src);
    // srcType is passed to the raw copy as a byte size, which works because the value of a raw
    // type is its element size and both types are equal there.
    return convertPair(
        dstType, srcType, width <= 0 || height <= 0,
        [&] { copyRawBlock(d, s, srcType, width, height, dstStep, srcStep, dstPitch, srcPitch); },
        [&](auto dstTag, auto srcTag) {
            convertBlock2D<TagType<decltype(dstTag)>, TagType<decltype(srcTag)>>(
                d, s, width, height, dstStep, srcStep, dstPitch, srcPitch);
        });
}

bool ConvertMemoryContiguous(void* dst, const void* src, ChannelType dstType, ChannelType srcType, int count)
{
    Byte* d = static_cast<Byte*>(dst);
    const Byte* s = static_cast<const Byte*>(src);
    // A raw run passes srcType three times, as element size and as both steps, which selects the
    // single memcpy in copyRawRow.
    return convertPair(
        dstType, srcType, count <= 0, [&] { copyRawRow(d, s, srcType, count, srcType, srcType); },
        [&](auto dstTag, auto srcTag) {
            convertContiguous<TagType<decltype(dstTag)>, TagType<decltype(srcTag)>>(d, s, count);
        });
}

bool ConvertMemoryRow(
    void* dst, const void* src, ChannelType dstType, ChannelType srcType, int count, int dstStep, int srcStep)
{
    Byte* d = static_cast<Byte*>(dst);
    const Byte* s = static_cast<const Byte*>(src);
    return convertPair(
        dstType, srcType, count <= 0, [&] { copyRawRow(d, s, srcType, count, dstStep, srcStep); },
        [&](auto dstTag, auto srcTag) {
            convertRow<TagType<decltype(dstTag)>, TagType<decltype(srcTag)>>(d, s, count, dstStep, srcStep);
        });
}

void FillElements(void* dst, const void* value, int elementSize, int count, int rows, int pitch)
{
    // The size test must precede the copy into element, which has room for MaxElementSize bytes.
    if (elementSize < 1 || elementSize > MaxElementSize || count <= 0 || rows <= 0)
        return;
    // The value may lie inside the destination: take it before the first store.
    Byte element[MaxElementSize];
    std::memcpy(element, value, size_t(elementSize));
    Byte* d = static_cast<Byte*>(dst);
    // Without gaps the rows form one run: 8 rows of 100 four-byte elements at pitch 400 are filled
    // as 800 elements. Otherwise the bytes between the rows keep their contents.
    if (int64_t(pitch) == int64_t(elementSize) * count) {
        fillRun(d, element, elementSize, int64_t(count) * rows);
        return;
    }
    for (int r = 0; r < rows; ++r)
        fillRun(d + ptrdiff_t(r) * pitch, element, elementSize, count);
}

void FillElementsStrided(void* dst, const void* value, int elementSize, int count, int rows, int step, int pitch)
{
    // Back-to-back elements take the faster run fill. Any other step writes only the elements
    // themselves, so one channel of interleaved pixels can be set: size 1 with step 4 touches
    // bytes 0, 4, 8 and so on.
    if (step == elementSize) {
        FillElements(dst, value, elementSize, count, rows, pitch);
        return;
    }
    if (elementSize < 1 || elementSize > MaxElementSize || count <= 0 || rows <= 0)
        return;
    Byte element[MaxElementSize];
    std::memcpy(element, value, size_t(elementSize));
    Byte* d = static_cast<Byte*>(dst);
    for (int r = 0; r < rows; ++r)
        fillStrided(d + ptrdiff_t(r) * pitch, element, elementSize, count, step);
}

void FillElementsRow(void* dst, const void* value, int elementSize, int count)
{
    // Pitch 0 cannot equal a positive row size, so this goes through the row loop, where the
    // single row has index 0 and the pitch has no effect.
    FillElements(dst, value, elementSize, count, 1, 0);
}

bool BlendMemory(void* dst, const void* src, ChannelType dstType, ChannelType srcType, float factor, int count)
{
    // Tested before the types, so a factor of 0 succeeds even when the types differ.
    if (factor <= 0.0f)
        return true;
    if (dstType != srcType)
        return false;
    Byte* d = static_cast<Byte*>(dst);
    const Byte* s = static_cast<const Byte*>(src);
    switch (dstType) {
    case ChannelType_f64: {
        const f64 f = factor;
        // The float cases do not limit the factor: 1.5 moves 0.0 past a source of 1.0 to 1.5.
        blendEach<f64>(d, s, count, [f](f64 x, f64 y, int) { return (y - x) * f + x; });
        return true;
    }
    case ChannelType_f32:
        blendEach<f32>(d, s, count, [factor](f32 x, f32 y, int) { return (y - x) * factor + x; });
        return true;
    case ChannelType_u16: {
        // The difference times the weight can reach 65535 * 65535 = 4294836225, beyond int32_t,
        // hence the 64-bit weight. Factor 0.5 gives 32768, which moves 1000 toward 2000 by 500.
        const int64_t g = uint16_t(std::lrint(integerBlendFactor(factor) * 65535.0f));
        blendEach<u16>(d, s, count, [g](u16 x, u16 y, int) { return u16(x + (int64_t(y) - int64_t(x)) * g / 65535); });
        return true;
    }
    case ChannelType_u8: {
        // Products stay within 255 * 255 = 65025, so 32 bits suffice. Factor 0.5 gives weight 128,
        // and 10 toward 20 moves by 10 * 128 / 255 = 5 to 15. Division truncates toward zero in
        // both directions, so the result never passes the source, but a difference of 1 at this
        // weight moves nothing. Weight 255 reaches the source exactly.
        const int32_t g = int32_t(std::lrint(integerBlendFactor(factor) * 255.0f));
        blendEach<u8>(d, s, count, [g](u8 x, u8 y, int) { return u8(x + (int32_t(y) - int32_t(x)) * g / 255); });
        return true;
    }
    default:
        return false;
    }
}

bool BlendMemoryMasked(
    void* dst, const void* src, const void* weights, ChannelType type, ChannelType weightsType, float factor, int count)
{
    if (factor <= 0.0f)
        return true;
    if (type != weightsType)
        return false;
    Byte* d = static_cast<Byte*>(dst);
    const Byte* s = static_cast<const Byte*>(src);
    const Byte* w = static_cast<const Byte*>(weights);
    switch (type) {
    case ChannelType_f64: {
        const f64 f = factor;
        // Weight and factor are multiplied first and neither is limited, so a weight above 1 can
        // carry the result past the source.
        blendEach<f64>(d, s, count,
            [f, w](f64 x, f64 y, int i) { return (loadElement<f64>(w + i * int64_t(sizeof(f64))) * f) * (y - x) + x; });
        return true;
    }
    case ChannelType_f32:
        blendEach<f32>(d, s, count, [factor, w](f32 x, f32 y, int i) {
            return (loadElement<f32>(w + i * int64_t(sizeof(f32))) * factor) * (y - x) + x;
        });
        return true;
    case ChannelType_u16: {
        // The weight times k is at most 4294836225 and still fits uint32_t. The later product with
        // the difference is signed and needs 64 bits.
        const uint32_t k = uint16_t(std::lrint(integerBlendFactor(factor) * 65535.0f));
        blendEach<u16>(d, s, count, [k, w](u16 x, u16 y, int i) {
            const int64_t c = k * uint32_t(loadElement<u16>(w + i * int64_t(sizeof(u16)))) / 65535u;
            return u16(x + c * (int64_t(y) - int64_t(x)) / 65535);
        });
        return true;
    }
    case ChannelType_u8: {
        const uint32_t k = uint32_t(std::lrint(integerBlendFactor(factor) * 255.0f));
        blendEach<u8>(d, s, count, [k, w](u8 x, u8 y, int i) {
            // The combined weight returns to a signed type before it meets y - x, since an
            // unsigned product with a negative difference would wrap. With factor 0.5 (k = 128)
            // and weight 128, c is 16384 / 255 = 64, so 0 toward 255 becomes 64.
            const int32_t c = int32_t(uint32_t(loadElement<u8>(w + i)) * k / 255u);
            return u8(x + (int32_t(y) - int32_t(x)) * c / 255);
        });
        return true;
    }
    default:
        return false;
    }
}

float RemapRange(float x, float fromLow, float fromHigh, float toLow, float toHigh)
{
    // The position is not clamped: mapping 0..10 to 100..200 takes 5 to 150 and 15 to 250.
    // Reversed ranges work too, as 0..1 to 1..0 takes 0.25 to 0.75.
    const float t = (x - fromLow) / (fromHigh - fromLow);
    const float scaled = t * (toHigh - toLow);
    return scaled + toLow;
}

int GreatestCommonDivisor(int a, int b)
{
    // On magnitudes: with a negative argument the remainder keeps the dividend's sign and the
    // plain loop would never end. gcd(INT_MIN, 0) = 2^31 does not fit and comes back as INT_MIN.
    uint32_t x = a < 0 ? 0u - uint32_t(a) : uint32_t(a);
    uint32_t y = b < 0 ? 0u - uint32_t(b) : uint32_t(b);
    // Each pass replaces the larger value by its remainder until one is zero, so the sum below is
    // the value left over. For 12 and 18, y becomes 6, then x becomes 0, and the result is 6.
    while (x != 0 && y != 0) {
        if (x >= y)
            x %= y;
        else
            y %= x;
    }
    return int(x + y);
}

} // namespace Vemar::DataStorage
