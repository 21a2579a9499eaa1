/*
 * Confines reads to nested byte ranges by giving each range its own copy of a reader with its own
 * limit. Both constructors check the range, then set the limit, then seek to the start.
 * ReadLimitScope swaps in another limit for a while, so the section must outlive it.
 */
#include "thumbnail/stream/SectionReader.h"

#include "thumbnail/stream/ReaderErrors.h"

#include <algorithm>

namespace Vemar::Glimmet {

namespace {

bool rangeInside(std::uint64_t offset, std::uint64_t size, std::uint64_t containerSize)
{
    // Subtracting avoids the wrap of offset + size: offset 10 with size 2^64 - 5 would sum to 5,
    // but here the size is compared with containerSize - 10.
    return offset <= containerSize && size <= containerSize - offset;
}

} // namespace

SectionReader::SectionReader(const StreamReader& reader, std::uint64_t offset, std::uint64_t size)
    : reader_(reader)
    , offset_(offset)
    , size_(size)
{
    if (!rangeInside(offset, size, reader.streamSize()))
        throwDamagedFile();
    reader_.setLimit(end());
    seekRelative(0);
}

SectionReader::SectionReader(const SectionReader& parent, std::uint64_t relativeOffset, std::uint64_t size)
    : reader_(parent.reader_)
    , offset_(parent.offset_ + relativeOffset)
    , size_(size)
{
    if (!rangeInside(relativeOffset, size, parent.size_))
        throwDamagedFile();
    reader_.setLimit(end());
    seekRelative(0);
}

void SectionReader::seekRelative(std::uint64_t position)
{
    if (position > size_)
        throwDamagedFile();
    if (!reader_.seek(offset_ + position))
        throwReadError();
}

ReadLimitScope::ReadLimitScope(SectionReader& section, std::uint64_t end)
    : reader_(section.reader())
    , saved_(section.reader().limit())
{
    reader_.setLimit(std::min(end, section.end()));
}

ReadLimitScope::~ReadLimitScope()
{
    reader_.setLimit(saved_);
}

} // namespace Vemar::Glimmet
