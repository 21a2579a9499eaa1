/*
 * Moves rectangles of pixels between pyramid levels and a caller's interleaved buffer. Each call
 * clips the requested rectangle to the level, turns the pixel format into a list of channel,
 * element type and byte offset, and hands that list with both rectangles to the shared interleaved
 * routines. The pyramid overloads first look up the current level and ask level 0 which channels
 * are held, while the level overloads ask the level itself. Reads and writes keep separate
 * per-thread entry lists that are refilled on each call.
 */
#include "datastorage/transfers/LevelBufferTransfers.h"

#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/InterleavedTiles.h"
#include "datastorage/transfers/TransferSupport.h"

#include <cstdlib>

namespace Vemar::DataStorage {

using Transfer::InterleavedEntry;

namespace {

// The level a pyramid overload works on, and whether level 0 holds an id.
PyramidLevel* currentLevelOf(DataPyramid& pyramid)
{
    // An empty pyramid or a current index outside the level range gives null, which the pyramid
    // overloads take as nothing to do.
    const int32_t index = pyramid.currentLevel();
    if (pyramid.levelCount() == 0 || index < 0 || index >= pyramid.levelCount())
        return nullptr;
    return &pyramid.level(index);
}

// The test for held channels comes in as a callable because the two overloads ask different
// objects: the level itself, or level 0 of the pyramid.
template <typename Holds>
void readLevel(
    PyramidLevel& level, Holds&& holds, const DataRect& r, void* buffer, int32_t pitch, const PixelFormat& format)
{
    // Both rectangles are needed later: v says which pixels move, r says where they lie in the
    // buffer. With r from column -10 to 20 and level bounds starting at 0, v starts at column 0,
    // so the first byte touched in a row is 10 pixels past the row's start.
    const DataRect v = r.intersected(level.bounds());
    if (v.isEmpty() || buffer == nullptr)
        return;
    // Kept from call to call: transfers are many and small.
    thread_local std::vector<InterleavedEntry> entries;
    // The list still holds the channel pointers of this thread's previous call, so it must be
    // emptied before anything is added.
    entries.clear();
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelEntry& entry = format.entry(i);
        if (entry.id == ChannelId_None)
            continue;
        if (holds(entry.id)) {
            DataChannel* channel = level.channel(v, entry.id);
            // The fit test stands first so that the type of a channel it refuses is never asked
            // for.
            if (Transfer::fitsContainer(channel, level.size())
                && Transfer::pairSupported(entry.type, channel->channelType()))
                entries.push_back({channel, entry.type, format.offset(i)});
        } else if (entry.id == ChannelId_Alpha && Transfer::pairSupported(entry.type, ChannelType_u8)) {
            // The null channel marks an Alpha to be made up as full opacity. With no channel type
            // to ask, the conversion is checked from u8.
            entries.push_back({nullptr, entry.type, format.offset(i)});
        }
    }
    Transfer::ReadInterleaved(entries, v, level.tilesPerRow(), r, buffer, pitch, format.pixelSize());
}

// The entries of format a write over v takes, their channels made private and v marked changed.
template <typename Holds>
const std::vector<InterleavedEntry>& writeEntries(
    PyramidLevel& level, Holds&& holds, const DataRect& v, const PixelFormat& format)
{
    // Kept from call to call: transfers are many and small.
    thread_local std::vector<InterleavedEntry> entries;
    // The caller gets a reference to this thread's one list, so the result holds only until the
    // next call of writeEntries on the same thread. Reads fill a list of their own and leave it
    // alone.
    entries.clear();
    // The level marks v changed for all its channels at once: the first entry written marks it,
    // the others are only made private (detached over an empty rectangle).
    bool marked = false;
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelEntry& entry = format.entry(i);
        if (entry.id == ChannelId_None || !holds(entry.id))
            continue;
        // Refused before the channel is touched: a refused entry changes nothing.
        if (!Transfer::pairSupported(level.channelType(entry.id), entry.type))
            continue;
        DataChannel* channel = level.detachChannel(marked ? DataRect() : v, entry.id);
        // Set even when the fit test below drops the entry, because the detach has already marked
        // v on the level.
        marked = true;
        if (Transfer::fitsContainer(channel, level.size()))
            entries.push_back({channel, entry.type, format.offset(i)});
    }
    return entries;
}

// The empty and null tests come before writeEntries, since that call already marks v changed and
// detaches channels. A write that moves no pixels must not get that far.
template <typename Holds>
void writeLevel(
    PyramidLevel& level, Holds&& holds, const DataRect& r, const void* buffer, int32_t pitch, const PixelFormat& format)
{
    const DataRect v = r.intersected(level.bounds());
    if (v.isEmpty() || buffer == nullptr)
        return;
    Transfer::WriteInterleaved(
        writeEntries(level, holds, v, format), v, level.tilesPerRow(), r, buffer, pitch, format.pixelSize());
}

// Takes the answer about the held channel as a plain bool, since a single id is in question. The
// channel is asked for only after that test, and each early exit leaves the buffer untouched.
void readIndexed(
    PyramidLevel& level, bool holds, const DataRect& r, void* buffer, int32_t pitch, const DataPalette& palette)
{
    const DataRect v = r.intersected(level.bounds());
    if (v.isEmpty() || buffer == nullptr || !holds)
        return;
    const DataChannel* channel = level.channel(v, ChannelId_Indexed);
    if (Transfer::fitsContainer(channel, level.size()))
        Transfer::ReadIndexedInterleaved(*channel, v, level.tilesPerRow(), r, buffer, pitch, palette);
}

} // namespace

int64_t InterleavedBufferBytes(const DataRect& r, int32_t pitch, int32_t pixelSize)
{
    if (r.isEmpty())
        return 0;
    // The last row counts only its pixels, not a full pitch: 10 by 4 pixels of 4 bytes at pitch
    // -64 give 3 * 64 + 40 = 232. The pitch is widened before its sign is dropped because the
    // lowest int32_t has no positive counterpart.
    return (r.height() - 1) * std::llabs(int64_t(pitch)) + r.width() * int64_t(pixelSize);
}

void ReadLevelRect(PyramidLevel& level, const DataRect& r, void* buffer, int32_t pitch, const PixelFormat& format)
{
    readLevel(
        level, [&](ChannelId id) { return level.hasChannel(id); }, r, buffer, pitch, format);
}

void ReadLevelRect(DataPyramid& pyramid, const DataRect& r, void* buffer, int32_t pitch, const PixelFormat& format)
{
    PyramidLevel* level = currentLevelOf(pyramid);
    // A non-null level also means that the pyramid has at least one level, so asking level 0
    // inside the callable is in range.
    if (level != nullptr)
        readLevel(
            *level, [&](ChannelId id) { return pyramid.level(0).hasChannel(id); }, r, buffer, pitch, format);
}

void WriteLevelRect(
    PyramidLevel& level, const DataRect& r, const void* buffer, int32_t pitch, const PixelFormat& format)
{
    writeLevel(
        level, [&](ChannelId id) { return level.hasChannel(id); }, r, buffer, pitch, format);
}

void WriteLevelRect(
    DataPyramid& pyramid, const DataRect& r, const void* buffer, int32_t pitch, const PixelFormat& format)
{
    PyramidLevel* level = currentLevelOf(pyramid);
    if (level != nullptr)
        writeLevel(
            *level, [&](ChannelId id) { return pyramid.level(0).hasChannel(id); }, r, buffer, pitch, format);
}

void WriteLevelPieces(PyramidLevel& level, const DataRect& r, const std::vector<int32_t>& pieceEnds, const void* buffer,
    const PixelFormat& format)
{
    const DataRect v = r.intersected(level.bounds());
    if (v.isEmpty() || buffer == nullptr)
        return;
    // Run once over the whole clipped area before the loop, so the channels are detached and v is
    // marked a single time. The loop then reuses the list, and nothing in it may call writeEntries
    // again.
    const std::vector<InterleavedEntry>& entries = writeEntries(
        level, [&](ChannelId id) { return level.hasChannel(id); }, v, format);
    const auto* piece = static_cast<const uint8_t*>(buffer);
    int32_t left = r.left;
    for (int32_t right : pieceEnds) {
        const DataRect p(left, r.top, right, r.bottom);
        // Rows of a piece are packed without padding, so the pitch follows from its own width.
        // With r starting at column 0, ends 3 and 5, two rows and 4-byte pixels, piece 0 has pitch
        // 12 and fills bytes 0 to 23; piece 1 has pitch 8 and starts at byte 24.
        const int32_t pitch = int32_t(p.width()) * format.pixelSize();
        const DataRect pv = p.intersected(v);
        if (!pv.isEmpty())
            Transfer::WriteInterleaved(entries, pv, level.tilesPerRow(), p, piece, pitch, format.pixelSize());
        // Moves on by the unclipped size, also for a piece wholly outside the level, because its
        // bytes are in the buffer all the same.
        piece += int64_t(pitch) * p.height();
        left = right;
    }
}

void ReadIndexedLevelRect(
    PyramidLevel& level, const DataRect& r, void* buffer, int32_t pitch, const DataPalette& palette)
{
    readIndexed(level, level.hasChannel(ChannelId_Indexed), r, buffer, pitch, palette);
}

void ReadIndexedLevelRect(
    DataPyramid& pyramid, const DataRect& r, void* buffer, int32_t pitch, const DataPalette& palette)
{
    PyramidLevel* level = currentLevelOf(pyramid);
    if (level != nullptr)
        readIndexed(*level, pyramid.level(0).hasChannel(ChannelId_Indexed), r, buffer, pitch, palette);
}

} // namespace Vemar::DataStorage
