/*
 * Parses the directory at the end of a section and opens the chunks it lists. The section ends
 * with the entries, their CRC and a length that covers both, so parsing starts from the last four
 * bytes and works back to the first entry. Entries store no offsets; these are summed up from the
 * sizes in order. OpenChunk then checks an entry against the start of the directory before it
 * makes a sub-section.
 */
#include "thumbnail/container/ChunkDirectory.h"

#include "thumbnail/stream/ReaderErrors.h"

#include <zlib.h>

namespace Vemar::Glimmet {

namespace {

constexpr std::uint64_t TrailerSize = 8; // directory CRC and directory length

// Feeds a parsed value to the CRC as its little-endian bytes, lowest first, so the result does not
// depend on the host's byte order.
template <typename T> void crcLittleEndian(uLong& crc, T value)
{
    Bytef bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<Bytef>(value >> (8 * i));
    crc = crc32(crc, bytes, sizeof(T));
}

} // namespace

// The pointer refers into entries, so it is valid only while the directory lives and its vector is
// unchanged.
const ChunkEntry* ChunkDirectory::findFirst(std::uint32_t id) const
{
    for (const ChunkEntry& entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

ChunkDirectory ReadChunkDirectory(SectionReader& section)
{
    const std::uint64_t sectionSize = section.size();
    if (sectionSize < TrailerSize)
        throwDamagedFile();
    section.seekRelative(sectionSize - 4);
    StreamReader& reader = section.reader();
    const std::uint32_t length = reader.readU32();
    if (length > sectionSize - 4)
        throwDamagedFile();

    ChunkDirectory directory;
    // A length of 20 puts the first entry 24 bytes before the section's end: two 8-byte entries,
    // the CRC and the length field.
    directory.entriesStart = sectionSize - 4 - length;
    section.seekRelative(directory.entriesStart);

    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t remaining = length;
    std::uint64_t runningOffset = 0;
    bool overflow = false;
    if (remaining > 4) {
        do {
            // The entries proper end 4 bytes before the trailing length: that is the CRC.
            const std::uint64_t area = remaining - 4;
            if (area < 4)
                throwDamagedFile();
            const std::uint32_t tag = reader.readU32();
            crcLittleEndian(crc, tag);
            // The top bit selects a 64-bit size. Tag 0x8080000D is thus a wide entry with id
            // 0x80000D, and takes 12 bytes instead of 8.
            const bool wide = (tag & 0x80000000u) != 0;
            const std::uint64_t sizeBytes = wide ? 8 : 4;
            if (area - 4 < sizeBytes)
                throwDamagedFile();
            std::uint64_t size = 0;
            if (wide) {
                size = reader.readU64();
                crcLittleEndian(crc, size);
            } else {
                const std::uint32_t size32 = reader.readU32();
                crcLittleEndian(crc, size32);
                size = size32;
            }
            remaining -= 4 + sizeBytes;
            directory.entries.push_back({tag & 0xFFFFFFu, runningOffset, size});
            // Testing size first keeps the subtraction from wrapping. A misfit is only noted, so
            // that a corrupted directory is reported as a CRC error first.
            if (size > sectionSize || runningOffset > sectionSize - size)
                overflow = true;
            else
                runningOffset += size;
        } while (remaining > 4);
    }

    const std::uint32_t stored = reader.readU32();
    if (stored != static_cast<std::uint32_t>(crc))
        throwCrcError();
    if (overflow)
        throwDamagedFile();
    return directory;
}

SectionReader OpenChunk(
    const SectionReader& section, const ChunkDirectory& directory, std::uint64_t payloadBase, const ChunkEntry& entry)
{
    const std::uint64_t limit = directory.entriesStart;
    // Each test keeps the next one's subtraction from going below zero. With limit 100, base 2 and
    // offset 90, a size of 8 fits and 9 does not.
    if (payloadBase > limit || entry.offset > limit - payloadBase || entry.size > limit - payloadBase - entry.offset)
        throwDamagedFile();
    return SectionReader(section, payloadBase + entry.offset, entry.size);
}

} // namespace Vemar::Glimmet
