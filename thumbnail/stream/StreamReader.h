#pragma once

#include "thumbnail/stream/ByteStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Vemar::Glimmet {

// Buffered little-endian reader over a document stream. The stream is asked for 256 bytes at a
// time; seeks that stay inside the buffered bytes do not touch the stream, which keeps the many
// small reads of directories and tile indices cheap even over a slow shell stream.
//
// Every read is bounded by a limit (an absolute offset; the stream's size at first): the sections,
// tile stores and tile records of a document narrow it, so nothing is ever read from outside the
// range that the structure of the file gives to a value. Small reads (integers, varints, names) that
// the stream or the limit cannot complete throw "Read beyond of file!"; bulk reads deliver what they
// can and report the count. A failing stream throws "Read error!".
class StreamReader
{
public:
    static constexpr std::size_t BufferSize = 272;
    static constexpr std::size_t RefillSize = 256;
    static constexpr int MaxNameUnits = 256;

    // Asks the stream for its size; an unknown size reads as 0 (sizeKnown() tells which).
    explicit StreamReader(std::shared_ptr<ByteStream> stream);

    const std::shared_ptr<ByteStream>& stream() const { return stream_; }
    bool sizeKnown() const { return sizeKnown_; }
    std::uint64_t streamSize() const { return streamSize_; }

    // Absolute offset of the next byte to read.
    std::uint64_t position() const { return readPosition_; }
    // False when the stream refuses the seek; the reader is then unchanged.
    bool seek(std::uint64_t target);

    std::uint64_t limit() const { return limit_; }
    void setLimit(std::uint64_t limit) { limit_ = limit; }

    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    std::uint64_t readU64();
    std::int8_t readI8() { return static_cast<std::int8_t>(readU8()); }
    float readF32();
    double readF64();
    // 7-bit groups, least significant first, at most five bytes ("Damaged file!" beyond).
    std::uint32_t ReadVarint();
    // UTF-16LE units up to and including a zero unit, at most 256 units; a name without its zero
    // unit within them reads as empty (all 512 bytes consumed).
    std::u16string ReadUtf16Name();

    // Bulk reads of count elements; the result is the number of whole elements delivered. Samples
    // are little-endian in the file and arrive in host order.
    std::size_t read8(std::uint8_t* destination, std::size_t count);
    std::size_t read16(std::uint16_t* destination, std::size_t count);
    std::size_t read32(std::uint32_t* destination, std::size_t count);
    std::size_t read64(std::uint64_t* destination, std::size_t count);

private:
    std::size_t available() const;
    const std::uint8_t* unreadBytes() const { return buffer_.data() + (readPosition_ - bufferPosition_); }
    void advance(std::size_t bytes);
    std::size_t refill();
    void require(std::size_t bytes);
    std::size_t readElements(void* destination, std::size_t count, std::size_t elementSize);

    std::shared_ptr<ByteStream> stream_;
    std::uint64_t streamSize_ = 0;
    bool sizeKnown_ = false;
    std::uint64_t limit_ = 0;
    std::uint64_t readPosition_ = 0;
    std::uint64_t bufferPosition_ = 0;
    std::size_t unread_ = 0;
    std::array<std::uint8_t, BufferSize> buffer_{};
};

} // namespace Vemar::Glimmet
