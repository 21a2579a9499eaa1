#pragma once

#include <cstdint>

namespace Vemar::Glimmet {

// What one thumbnail request may demand of memory. A document is outside input: a few bytes of a
// channel chunk can claim gigapixels, so sizes are checked against these before anything is
// allocated, and a document beyond them is refused ("Damaged file!") or, for the profile, read
// without it.
struct ReaderLimits
{
    // Widths and heights are 32-bit in the file but signed 32-bit everywhere after reading.
    static constexpr std::uint64_t MaxSide = 0x7FFFFFFF;

    // Tiles of one channel: 2^18 tiles are a little over a gigapixel.
    std::uint64_t maxTilesPerChannel = std::uint64_t(1) << 18;
    // Memory that one request may need: the decoded tiles of its channels (tile blocks and tile
    // slots, counted before the channels are read), then what rendering adds (resampled channels,
    // the 8-bit copies and the bitmap). The shell thumbnails every document of a folder it shows, in
    // its own process, so a small file that decodes to gigabytes must not be allowed.
    std::uint64_t maxImageBytes = sizeof(void*) >= 8 ? std::uint64_t(1) << 30 : std::uint64_t(256) << 20;
    // Tile records of all tile stores together: 2^22 records hold some 17 gigapixels, while a file of
    // empty records would otherwise cost 12 times its size in memory (24 once its tiles are read:
    // the tile reader keeps an entry of its cache per record).
    std::uint64_t maxTileRecords = std::uint64_t(1) << 22;
    // Length of an embedded ICC profile.
    std::uint32_t maxProfileBytes = 64u << 20;
};

} // namespace Vemar::Glimmet
