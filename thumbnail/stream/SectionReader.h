#pragma once

#include "thumbnail/stream/StreamReader.h"

#include <cstdint>

namespace Vemar::Glimmet {

// A byte range of the document (the top level, an image or descriptor section, a tile store, a
// channel chunk) with its own buffered reader. Positions given to seekRelative() count from the
// range's start, and reading never passes the range's end, so a damaged chunk cannot make the
// reader wander into its neighbours. A sub-range must lie wholly inside its parent ("Damaged
// file!" otherwise), checked without overflow.
//
// Sections are cheap values: a copy shares the stream, not the position.
class SectionReader
{
public:
    // A range given by absolute offset; it must lie inside the stream.
    SectionReader(const StreamReader& reader, std::uint64_t offset, std::uint64_t size);
    // A range at parent offset + relativeOffset; it must lie inside the parent.
    SectionReader(const SectionReader& parent, std::uint64_t relativeOffset, std::uint64_t size);

    std::uint64_t offset() const { return offset_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t end() const { return offset_ + size_; }

    // Moves to a position inside the range (its end included): "Damaged file!" beyond the end,
    // "Read error!" when the stream refuses the seek.
    void seekRelative(std::uint64_t position);
    std::uint64_t relativePosition() const { return reader_.position() - offset_; }

    StreamReader& reader() { return reader_; }
    const StreamReader& reader() const { return reader_; }

private:
    StreamReader reader_;
    std::uint64_t offset_;
    std::uint64_t size_;
};

// Narrows the reads of a section to [start, end) of the stream for one record and restores the
// section's own bound when it goes out of scope; end never passes the section's end.
class ReadLimitScope
{
public:
    ReadLimitScope(SectionReader& section, std::uint64_t end);
    ~ReadLimitScope();
    ReadLimitScope(const ReadLimitScope&) = delete;
    ReadLimitScope& operator=(const ReadLimitScope&) = delete;

private:
    StreamReader& reader_;
    std::uint64_t saved_;
};

} // namespace Vemar::Glimmet
