/*
 * Moves a rectangle of samples between one pyramid channel and memory laid out by the plug-in.
 * Each entry point has DescribePortMemory turn the description into byte steps, clips the
 * rectangle, and moves the first address past the rows and columns clipped away. Both reads end in
 * ReadInto, which copies rows directly or goes through staged samples, conversion and Scatter; the
 * write runs the other way through Gather. The scaled read first renders into a temporary channel
 * and then reads that one. Nothing here takes a lock or keeps state between calls.
 */
#include "adobeiface/ports/PortPixels.h"

#include "adobeiface/samples/HostSamples.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/resampling/ChannelResampling.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

// The staging buffers of one call stay below this size; a larger request is refused with -1
// rather than left to exhaust memory. Requests that need no staging are held to it too, so that
// what a call answers does not depend on how the plug-in lays out its memory.
constexpr int64_t kMaxStagingBytes = INT32_MAX;

// The collapsed rectangle keeps its left and top, so its extents are 0 and never negative: an
// empty clip with left 300 and right 200 comes back as left 300, right 300.
DataRect Clipped(const DataRect& rect, const DataRect& bounds)
{
    DataRect clip = rect.isEmpty() ? rect : rect.intersected(bounds);
    // A rectangle that does not meet the bounds is empty: nothing is read or written.
    if (clip.isEmpty())
        clip = DataRect(clip.left, clip.top, clip.left, clip.top);
    return clip;
}

// Scatters packed rows of samples to the plug-in's memory, or gathers them from it.
void Scatter(const PortMemory& memory, uint8_t* first, const uint8_t* packed, int64_t width, int64_t height)
{
    const size_t row = size_t(width) * size_t(memory.sampleBytes);
    for (int64_t r = 0; r < height; ++r, first += memory.rowStep, packed += row) {
        // Samples side by side go a row at a time. Otherwise each sample is copied alone and the
        // bytes between are left as they are: with a column step of 4 and 1-byte samples, only
        // bytes 0, 4, 8 and so on are written, which keeps interleaved neighbours intact.
        if (memory.colStep == memory.sampleBytes) {
            std::memcpy(first, packed, row);
            continue;
        }
        uint8_t* out = first;
        for (int64_t x = 0; x < width; ++x, out += memory.colStep)
            std::memcpy(out, packed + x * memory.sampleBytes, size_t(memory.sampleBytes));
    }
}

// The mirror of Scatter. Both start from the address passed in, not from memory.first, because the
// caller has already moved it to the clipped corner.
void Gather(const PortMemory& memory, const uint8_t* first, uint8_t* packed, int64_t width, int64_t height)
{
    const size_t row = size_t(width) * size_t(memory.sampleBytes);
    for (int64_t r = 0; r < height; ++r, first += memory.rowStep, packed += row) {
        if (memory.colStep == memory.sampleBytes) {
            std::memcpy(packed, first, row);
            continue;
        }
        const uint8_t* in = first;
        for (int64_t x = 0; x < width; ++x, in += memory.colStep)
            std::memcpy(packed + x * memory.sampleBytes, in, size_t(memory.sampleBytes));
    }
}

// For 4-byte samples and a height of 1000 the limit is 2147483647 / 4 / 1000, so widths up to
// 536870 pass. Passing also means that width times height fits an int32_t, which the sample counts
// given to the converters rely on.
bool StagingFits(int64_t width, int64_t height, int32_t bytes)
{
    // Divided rather than multiplied: the sides of a scaled destination come from the plug-in.
    return width > 0 && height > 0 && width <= kMaxStagingBytes / bytes / height;
}

// Whether the plug-in's memory holds the channel's own samples side by side, so that rows move
// between the tiles and its memory unchanged, with nothing staged. The plug-in's 16-bit range is
// not the channel's, so 16-bit samples always convert.
bool HoldsOwnSamples(const PortMemory& memory, ChannelType own)
{
    return memory.type == own && own != ChannelType_u16 && memory.colStep == memory.sampleBytes;
}

// Reads rect of a channel into the plug-in's memory at first, converting to its depth.
SPErr ReadInto(const DataChannel& source, const DataRect& rect, const PortMemory& memory, uint8_t* first)
{
    const int64_t w = rect.width();
    const int64_t h = rect.height();
    if (w <= 0 || h <= 0)
        return kResultNoError;
    const int32_t own = channelTypeElementSize(source.channelType());
    // The larger of the two sample sizes is tested, so the channel-side and host-side buffers each
    // stay within the limit, though not their sum.
    if (!StagingFits(w, h, std::max(own, memory.sampleBytes)))
        return kResultFailure;
    if (HoldsOwnSamples(memory, source.channelType()))
        return source.readRect(rect, first, memory.rowStep) ? kResultNoError : kResultFailure;
    std::vector<uint8_t> staged(size_t(w * h) * size_t(own));
    if (!source.readRect(rect, staged.data(), w * own))
        return kResultFailure;
    std::vector<uint8_t> host(size_t(w * h) * size_t(memory.sampleBytes));
    // Converts into a second buffer before Scatter runs, so a refused conversion leaves the
    // plug-in's memory untouched.
    if (!ConvertToHostSamples(host.data(), staged.data(), memory.type, source.channelType(), int32_t(w * h)))
        return kResultFailure;
    Scatter(memory, first, host.data(), w, h);
    return kResultNoError;
}

} // namespace

// Fills memory field by field and can refuse after some are set, so the result is usable only
// after kResultNoError. A row step has to reach the last sample but needs no padding after it: 10
// one-byte samples at a column step of 4 need 9 * 4 + 1 = 37 bytes, not 40.
SPErr DescribePortMemory(const PixelMemoryDesc& desc, int64_t width, int64_t height, PortMemory& memory)
{
    if (desc.data == nullptr)
        return kSPBadParameterError;
    // The division truncates, so a depth of 12 would pass as 1 byte; the exact comparison with 8,
    // 16 and 32 is what refuses it.
    const ChannelType type = SampleBytes_To_ChannelType(desc.depth / 8);
    if ((desc.depth != 8 && desc.depth != 16 && desc.depth != 32) || type == 0)
        return kSPBadParameterError;
    if (desc.bitOffset < 0 || desc.rowBits < 0 || desc.colBits < 0 || desc.bitOffset % 8 != 0 || desc.rowBits % 8 != 0
        || desc.colBits % 8 != 0)
        return kSPBadParameterError;
    memory.sampleBytes = desc.depth / 8;
    memory.type = type;
    memory.colStep = desc.colBits / 8;
    memory.rowStep = desc.rowBits / 8;
    if (memory.colStep < memory.sampleBytes)
        return kSPBadParameterError;
    // Rows that overlap the previous row's samples describe no buffer a rectangle can lie in.
    if (height > 1 && width > 0 && memory.rowStep < (width - 1) * memory.colStep + memory.sampleBytes)
        return kSPBadParameterError;
    memory.first = static_cast<uint8_t*>(desc.data) + desc.bitOffset / 8;
    return kResultNoError;
}

SPErr ReadPortLevel(
    DataPyramid& pyramid, ChannelId channel, int32_t level, VRect& rect, const PixelMemoryDesc& destination)
{
    if (level < 0 || level >= pyramid.levelCount())
        return kSPBadParameterError;
    PyramidLevel& lvl = pyramid.level(level);
    if (!lvl.hasChannel(channel))
        return kSPBadParameterError;
    // The memory is checked against the rectangle asked for, not the clipped one, because the
    // plug-in's steps and first sample refer to the whole of it.
    const DataRect asked = VRect_To_DataRect(rect);
    PortMemory memory;
    if (const SPErr refused = DescribePortMemory(destination, asked.width(), asked.height(), memory))
        return refused;
    const DataRect clip = Clipped(asked, lvl.bounds());
    // Reported before the copy, so rect is already clipped even when the copy then fails with -1.
    rect = DataRect_To_VRect(clip);
    if (clip.isEmpty())
        return kResultNoError;
    DataChannel* source = lvl.channel(clip, channel);
    if (source == nullptr)
        return kSPBadParameterError;
    // Skips the part of the plug-in's memory that lies outside the level: if left -5 was asked for
    // and the clip starts at 0, a column step of 4 moves the address 20 bytes on.
    uint8_t* first = memory.first + (int64_t(clip.top) - asked.top) * memory.rowStep
        + (int64_t(clip.left) - asked.left) * memory.colStep;
    return ReadInto(*source, clip, memory, first);
}

SPErr WritePortBaseLevel(DataPyramid& pyramid, ChannelId channel, VRect& rect, const PixelMemoryDesc& source)
{
    if (pyramid.levelCount() == 0 || !pyramid.level(0).hasChannel(channel))
        return kSPBadParameterError;
    PyramidLevel& base = pyramid.level(0);
    const DataRect asked = VRect_To_DataRect(rect);
    PortMemory memory;
    if (const SPErr refused = DescribePortMemory(source, asked.width(), asked.height(), memory))
        return refused;
    const DataRect clip = Clipped(asked, base.bounds());
    const int64_t w = clip.width();
    const int64_t h = clip.height();
    // An empty write succeeds here, before detachChannel is asked for a channel to change.
    if (w <= 0 || h <= 0) {
        rect = DataRect_To_VRect(clip);
        return kResultNoError;
    }
    DataChannel* target = base.detachChannel(clip, channel);
    if (target == nullptr)
        return kSPBadParameterError;
    // Set only once the target is known, so a 'Parm' refusal leaves the plug-in's rectangle as it
    // was passed.
    rect = DataRect_To_VRect(clip);
    const int32_t own = channelTypeElementSize(target->channelType());
    if (!StagingFits(w, h, std::max(own, memory.sampleBytes)))
        return kResultFailure;
    const uint8_t* first = memory.first + (int64_t(clip.top) - asked.top) * memory.rowStep
        + (int64_t(clip.left) - asked.left) * memory.colStep;
    if (HoldsOwnSamples(memory, target->channelType()))
        return target->writeRect(clip, first, memory.rowStep) ? kResultNoError : kResultFailure;
    std::vector<uint8_t> host(size_t(w * h) * size_t(memory.sampleBytes));
    Gather(memory, first, host.data(), w, h);
    std::vector<uint8_t> staged(size_t(w * h) * size_t(own));
    // The whole rectangle is converted before writeRect is called, so a refused conversion writes
    // no pixels.
    if (!ConvertFromHostSamples(staged.data(), host.data(), target->channelType(), memory.type, int32_t(w * h)))
        return kResultFailure;
    return target->writeRect(clip, staged.data(), w * own) ? kResultNoError : kResultFailure;
}

SPErr ReadPortScaled(DataPyramid& pyramid, ChannelId channel, const VRect& area, const PSScaling& scaling,
    const PixelMemoryDesc& destination)
{
    const DataRect src = VRect_To_DataRect(scaling.sourceRect);
    DataRect dst = VRect_To_DataRect(scaling.destinationRect);
    const DataRect areaRect = VRect_To_DataRect(area);
    // Must come before the scale factors, which divide by the source's width and height.
    if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0)
        return kSPBadParameterError;
    PortMemory memory;
    if (const SPErr refused = DescribePortMemory(destination, areaRect.width(), areaRect.height(), memory))
        return refused;
    if (pyramid.levelCount() == 0 || !pyramid.level(0).hasChannel(channel))
        return kResultFailure;
    if (areaRect.isEmpty())
        return kResultFailure;
    PyramidLevel& base = pyramid.level(0);
    const DataRect clip = src.intersected(base.bounds());
    if (clip.isEmpty())
        return kResultFailure;
    // The factors come from the full source rectangle, not the clipped one, so a source reaching
    // past the image keeps its scale: 200 columns shown in 100 give 0.5 even when only 150 of them
    // exist.
    const float sx = float(dst.width()) / float(src.width());
    const float sy = float(dst.height()) / float(src.height());
    auto scaled = [](int32_t v, float s) {
        // Truncates toward zero, so an edge at 301 scaled by 0.5 lands on 150. The clamp comes
        // before the cast because converting a double outside the int32_t range is undefined.
        const double p = std::trunc(double(float(v) * s));
        return int32_t(std::clamp(p, double(INT32_MIN), double(INT32_MAX)));
    };
    const DataRect t(scaled(clip.left, sx), scaled(clip.top, sy), scaled(clip.right, sx), scaled(clip.bottom, sy));
    // Drops the destination pixels that the clipped source does not reach. Nothing left here is a
    // failure, while missing only the plug-in's area, tested next, is a success that writes
    // nothing.
    dst = dst.intersected(t);
    if (dst.isEmpty())
        return kResultFailure;
    // Only what lands inside the plug-in's area is written.
    const DataRect shown = dst.intersected(areaRect);
    if (shown.isEmpty())
        return kResultNoError;
    const DataChannel* source = base.channel(clip, channel);
    if (source == nullptr)
        return kResultFailure;
    const int32_t own = channelTypeElementSize(source->channelType());
    // Tested on dst rather than on the smaller shown, because the temporary channel holds the
    // whole scaled destination.
    if (!StagingFits(dst.width(), dst.height(), std::max(own, memory.sampleBytes)))
        return kResultFailure;
    DataChannel temporary(QSize(int32_t(dst.width()), int32_t(dst.height())), source->channelType());
    // Equal sizes take a plain copy, which leaves the samples free of resampling.
    if (dst.width() == clip.width() && dst.height() == clip.height())
        temporary.copyRect(*source, clip, QPoint(0, 0));
    else
        scaleChannelBicubic(temporary, *source, temporary.bounds(), clip);
    // The temporary channel starts at 0, 0 where dst starts, so a shown.left of 50 with a dst.left
    // of 40 reads from column 10.
    const DataRect inTemporary(
        shown.left - dst.left, shown.top - dst.top, shown.right - dst.left, shown.bottom - dst.top);
    uint8_t* first = memory.first + (int64_t(shown.top) - areaRect.top) * memory.rowStep
        + (int64_t(shown.left) - areaRect.left) * memory.colStep;
    return ReadInto(temporary, inTemporary, memory, first);
}

} // namespace Vemar::AdobeIFace::Stub
