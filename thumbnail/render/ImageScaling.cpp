/*
 * Shrinks an image's channels with a separable four-tap cubic filter and reduces wider samples to
 * 8 bits. FitToSize takes the target from FittedSize, reserves memory and runs ResampleBicubic for
 * the element type of the first channel. That builds one tap table per axis, shared by the
 * channels, and combines rows which FilteredRows has already filtered horizontally. The result is
 * 32-bit float whatever the input was, so ConvertTo8Bit has to come after the resampling to give
 * 8-bit channels. Both steps build a complete new channel set before the image's own is replaced.
 */
#include "thumbnail/render/ImageScaling.h"

#include "thumbnail/image/ElementType.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace Vemar::Glimmet {

using DataStorage::DataChannel;

namespace {

// One output position of the filter: the source index p and the weights of p - 1 .. p + 2.
template <typename Acc> struct Tap
{
    // Index of the sample at or before the output position; weight[1] belongs to it.
    std::int32_t p = 0;
    std::array<Acc, 4> weight{};
};

// Cubic Lagrange weights through four points at fraction f (computed in float32, as the filter is
// specified).
template <typename Acc> std::array<Acc, 4> LagrangeWeights(float f)
{
    // The weights sum to 1, so flat areas keep their value. At f = 0 they are 0, 1, 0, 0 and at f
    // = 1 they are 0, 0, 1, 0; at f = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625. The negative
    // outer weights let results overshoot the source range near edges, which the clamping in
    // FloatTo8Bit later absorbs.
    const float w0 = -f * (1 - f) * (2 - f) / 6;
    const float w1 = (1 + f) * (1 - f) * (2 - f) / 2;
    const float w2 = (1 + f) * f * (2 - f) / 2;
    const float w3 = -(1 + f) * f * (1 - f) / 6;
    return {Acc(w0), Acc(w1), Acc(w2), Acc(w3)};
}

// Positions of `out` outputs over `in` source samples. A single source or output sample has no
// spacing to divide by, so it reads position 0; p never passes in - 2, so p + 2 reaches at most
// the zero element after a row.
template <typename Acc> std::vector<Tap<Acc>> Taps(std::int32_t out, std::int32_t in, bool lastTakesLast)
{
    std::vector<Tap<Acc>> taps(static_cast<std::size_t>(out));
    // Output steps per source step. With 3 outputs over 5 samples it is 2 / 4 = 0.5, so output 1
    // lands on 1 / 0.5 = sample 2 and output 2 on sample 4, which the check below turns into p = 3
    // with f = 1.
    const float spacing = out > 1 && in > 1 ? float(out - 1) / float(in - 1) : 0.0f;
    for (std::int32_t i = 0; i < out; ++i) {
        Tap<Acc>& tap = taps[static_cast<std::size_t>(i)];
        float x = spacing > 0 ? float(i) / spacing : 0.0f;
        if (!(x >= 0))
            x = 0;
        std::int32_t p = static_cast<std::int32_t>(x);
        float f = x - float(p);
        if (p > in - 2) { // only the last position can land here; it stays on the last sample
            p = std::max(in - 2, 0);
            f = in > 1 ? 1.0f : 0.0f;
        }
        tap.p = p;
        tap.weight = LagrangeWeights<Acc>(f);
    }
    // Float rounding in the division could leave the last position just short of the last sample.
    // Weight 1 on p + 1 with p = in - 2 reads sample in - 1 exactly.
    if (lastTakesLast && out >= 1 && in > 1) {
        taps.back().p = in - 2;
        taps.back().weight = {Acc(0), Acc(0), Acc(1), Acc(0)};
    }
    return taps;
}

// Only double samples are accumulated in double; the other types use float.
template <typename T> using AccumulatorOf = std::conditional_t<std::is_same_v<T, double>, double, float>;

// The value of a full-scale integer sample, by which the filtered sum is divided to reach 0..1.
template <typename T> constexpr float OutputScale()
{
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return 255.0f;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return 65535.0f;
    else
        return 1.0f;
}

// Rows p - 1 .. p + 2 of a channel, filtered horizontally, in a ring of five buffers: the vertical
// positions only grow, so each source row is read and filtered at most once.
template <typename T> class FilteredRows
{
public:
    using Acc = AccumulatorOf<T>;
    // Four consecutive rows always fall into different slots modulo 5, so the references a caller
    // holds to rows p - 1 .. p + 2 do not overwrite one another.
    static constexpr int Ring = 5;

    // The channel and the column taps are kept by reference and must outlive this object.
    FilteredRows(const DataChannel& channel, const std::vector<Tap<Acc>>& columns)
        : channel_(channel)
        , columns_(columns)
        // Zero elements after the row: the tap after the last sample reads 0, and a one-sample row
        // (whose p + 2 is 2) stays inside the buffer.
        , source_(static_cast<std::size_t>(channel.width()) + 2)
    {
        for (auto& buffer : ring_)
            buffer.assign(columns.size(), Acc(0));
        // No row is held yet; -1 can never equal a clamped row number.
        held_.fill(-1);
    }

    const std::vector<Acc>& row(std::int32_t y)
    {
        // Rows outside the channel repeat the nearest edge row, so callers may ask for p - 1 = -1
        // or for p + 2 past the end.
        y = std::clamp(y, 0, channel_.height() - 1);
        const int slot = y % Ring;
        if (held_[slot] != y) {
            channel_.readRow(y, source_.data());
            filter(ring_[slot]);
            held_[slot] = y;
        }
        return ring_[slot];
    }

private:
    void filter(std::vector<Acc>& out) const
    {
        const T* row = source_.data();
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Tap<Acc>& tap = columns_[i];
            const std::int32_t p = tap.p;
            // At the left edge, p = 0 uses sample 0 twice, standing in for the missing one before
            // it. On the right the zero elements after the row are read instead.
            out[i] = Acc(row[std::max(p - 1, 0)]) * tap.weight[0] + Acc(row[p]) * tap.weight[1]
                + Acc(row[p + 1]) * tap.weight[2] + Acc(row[p + 2]) * tap.weight[3];
        }
    }

    const DataChannel& channel_;
    const std::vector<Tap<Acc>>& columns_;
    std::vector<T> source_;
    std::array<std::vector<Acc>, Ring> ring_;
    std::array<std::int32_t, Ring> held_{};
};

std::uint8_t FloatTo8Bit(float v)
{
    // 0.5 gives 128.0 and so 128; an overshoot of -0.05 gives -12.25 and so 0. Both bounds are
    // tested before the cast, since converting a float outside the target's range is undefined.
    // The negated comparison also catches NaN.
    const float scaled = v * 255.0f + 0.5f;
    if (!(scaled > 0))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<std::uint8_t>(scaled);
}

std::uint8_t DoubleTo8Bit(double v)
{
    // The same rounding in double, for 64-bit samples that were not resampled to float first.
    const double scaled = v * 255.0 + 0.5;
    if (!(scaled > 0))
        return 0;
    return scaled >= 255.0 ? 255 : static_cast<std::uint8_t>(scaled);
}

// T must be the element type of the source, because the row buffer is sized as width elements of
// T.
template <typename T, typename Convert> DataChannel::ptr_t ConvertChannel(const DataChannel& source, Convert convert)
{
    auto target = std::make_shared<DataChannel>(source.width(), source.height(), ElementU8);
    std::vector<T> in(static_cast<std::size_t>(source.width()));
    std::vector<std::uint8_t> out(in.size());
    for (std::int32_t y = 0; y < source.height(); ++y) {
        source.readRow(y, in.data());
        std::transform(in.begin(), in.end(), out.begin(), convert);
        target->writeRow(y, out.data());
    }
    return target;
}

// Empty slots are not counted, so memory is reserved only for channels that will be created.
std::uint64_t PresentChannels(const ThumbnailImage& image)
{
    return static_cast<std::uint64_t>(
        std::count_if(image.channels().begin(), image.channels().end(), [](const auto& c) { return c != nullptr; }));
}

} // namespace

std::uint64_t ChannelBytes(std::int32_t width, std::int32_t height, int elementType)
{
    // Part tiles count as whole ones: a side of TileSide + 1 takes two tiles, while a zero or
    // negative side takes none. Widening to 64 bits comes before the addition, so large sides do
    // not overflow.
    const auto tiles = [](std::int32_t side) { return (std::uint64_t(std::max(side, 0)) + TileSide - 1) / TileSide; };
    return tiles(width) * tiles(height) * TileSamples * std::uint64_t(BytesPerSample(elementType));
}

PixelSize FittedSize(std::int32_t width, std::int32_t height, std::int32_t size)
{
    if (width < 1 || height < 1 || std::max(width, height) <= size || size < 1)
        return {width, height};
    if (width == height)
        return {size, size};
    const std::int32_t larger = std::max(width, height);
    const std::int32_t smaller = std::min(width, height);
    const double ratio = double(larger) / double(smaller);
    // 1000 x 300 fitted to 256 has ratio 3.33, so the shorter side is 76.8 + 0.5, cut to 77. For
    // 5000 x 2 the sum is about 0.6, which would cut to 0 and is raised to 1.
    const auto shorter = std::max(static_cast<std::int32_t>(double(size) / ratio + 0.5), std::int32_t(1));
    return width > height ? PixelSize{size, shorter} : PixelSize{shorter, size};
}

template <typename T> void ResampleBicubic(std::int32_t width, std::int32_t height, ThumbnailImage& image)
{
    using Acc = AccumulatorOf<T>;
    const std::int32_t w = image.width();
    const std::int32_t h = image.height();
    if (width < 1 || height < 1 || w < 1 || h < 1)
        return;
    // Both tables come from the image's size, so each channel must have that size too.
    const std::vector<Tap<Acc>> columns = Taps<Acc>(width, w, true);
    const std::vector<Tap<Acc>> rows = Taps<Acc>(height, h, false);
    const Acc scale = Acc(OutputScale<T>());

    ThumbnailImage::Channels resampled;
    std::vector<float> out(static_cast<std::size_t>(width));
    for (int id = 0; id < ThumbnailImage::ChannelSlots; ++id) {
        // An empty slot stays empty in the new set, which keeps channels under their old numbers.
        const DataChannel::ptr_t& source = image.channel(id);
        if (!source)
            continue;
        auto target = std::make_shared<DataChannel>(width, height, ElementF32);
        FilteredRows<T> filtered(*source, columns);
        for (std::int32_t j = 0; j < height; ++j) {
            const Tap<Acc>& tap = rows[static_cast<std::size_t>(j)];
            const std::vector<Acc>& r0 = filtered.row(tap.p - 1);
            const std::vector<Acc>& r1 = filtered.row(tap.p);
            const std::vector<Acc>& r2 = filtered.row(tap.p + 1);
            const std::vector<Acc>& r3 = filtered.row(tap.p + 2);
            for (std::size_t i = 0; i < out.size(); ++i) {
                Acc v = r0[i] * tap.weight[0] + r1[i] * tap.weight[1] + r2[i] * tap.weight[2] + r3[i] * tap.weight[3];
                // Dividing once after both passes is enough, as the filter is linear: a flat 8-bit
                // area of 51 sums to 51 and becomes 0.2.
                if constexpr (!std::is_floating_point_v<T>)
                    v /= scale;
                out[i] = static_cast<float>(v);
            }
            target->writeRow(j, out.data());
        }
        // A deferred source lets go of its tiles here, so the next channel's tiles reuse their memory.
        source->loadRemainingTiles();
        resampled[static_cast<std::size_t>(id)] = std::move(target);
    }
    // Done only after the loop, because the sources are read from the image until then.
    image.replaceChannels(resampled, width, height);
}

// The template body is visible only in this file, so other files can link to just these four
// element types.
template void ResampleBicubic<std::uint8_t>(std::int32_t, std::int32_t, ThumbnailImage&);
template void ResampleBicubic<std::uint16_t>(std::int32_t, std::int32_t, ThumbnailImage&);
template void ResampleBicubic<float>(std::int32_t, std::int32_t, ThumbnailImage&);
template void ResampleBicubic<double>(std::int32_t, std::int32_t, ThumbnailImage&);

void FitToSize(ThumbnailImage& image, std::int32_t size, TileReader& account)
{
    const PixelSize fitted = FittedSize(image.width(), image.height(), size);
    // Leaving here keeps the original element type and reserves no memory.
    if (fitted.width == image.width() && fitted.height == image.height())
        return;
    const int type = image.firstType();
    // The range test and the default case below rely on the order of the element constants, with
    // ElementF64 lowest and ElementU8 highest.
    if (type > ElementU8 || type < ElementF64)
        return;
    // The new channels, and the rows the filter works in: one source row of the widest element and the
    // ring of filtered output rows.
    account.reserveMemory(ChannelBytes(fitted.width, fitted.height, ElementF32) * PresentChannels(image)
        + (std::uint64_t(image.width()) + 2) * sizeof(double) + std::uint64_t(fitted.width) * 6 * sizeof(double));
    switch (type) {
    case ElementU8:
        ResampleBicubic<std::uint8_t>(fitted.width, fitted.height, image);
        break;
    case ElementU16:
        ResampleBicubic<std::uint16_t>(fitted.width, fitted.height, image);
        break;
    case ElementF32:
        ResampleBicubic<float>(fitted.width, fitted.height, image);
        break;
    default:
        ResampleBicubic<double>(fitted.width, fitted.height, image);
        break;
    }
}

void ConvertTo8Bit(ThumbnailImage& image, TileReader& account)
{
    const int type = image.firstType();
    // Unlike in FitToSize, ElementU8 itself leaves here too, as there is nothing to convert.
    if (type >= ElementU8 || type < ElementF64)
        return;
    account.reserveMemory(ChannelBytes(image.width(), image.height(), ElementU8) * PresentChannels(image)
        + std::uint64_t(image.width()) * (sizeof(double) + 1));
    ThumbnailImage::Channels converted;
    for (int id = 0; id < ThumbnailImage::ChannelSlots; ++id) {
        const DataChannel::ptr_t& source = image.channel(id);
        if (!source)
            continue;
        DataChannel::ptr_t target;
        switch (type) {
        case ElementU16:
            // Dropping the low byte truncates rather than rounds: 65535 gives 255, 32896 gives 128
            // and 255 gives 0.
            target = ConvertChannel<std::uint16_t>(*source, [](std::uint16_t v) { return std::uint8_t(v >> 8); });
            break;
        case ElementF32:
            target = ConvertChannel<float>(*source, FloatTo8Bit);
            break;
        default:
            target = ConvertChannel<double>(*source, DoubleTo8Bit);
            break;
        }
        converted[static_cast<std::size_t>(id)] = std::move(target);
    }
    image.replaceChannels(converted, image.width(), image.height());
}

} // namespace Vemar::Glimmet
