/*
 * Turns a byte stream into typed little-endian values through a small buffer. Small reads go
 * through require(), which calls refill() until enough bytes lie below the limit; bulk reads share
 * readElements(), which can bypass the buffer. bufferPosition_ is the stream offset of the
 * buffer's first byte, readPosition_ that of the next byte to read, and unread_ counts the
 * buffered bytes from there, so readPosition_ + unread_ is where the next stream read must begin.
 * Copies of a reader share the stream, so its position is set again before reading.
 */
#include "thumbnail/stream/StreamReader.h"

#include "thumbnail/stream/ByteOrder.h"
#include "thumbnail/stream/ReaderErrors.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vemar::Glimmet {

namespace {

template <typename T> T littleEndianValue(const std::uint8_t* bytes)
{
    // Assembling by shifts gives the same value on any host byte order: the bytes 0x34, 0x12 give
    // 0x1234.
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    return value;
}

} // namespace

StreamReader::StreamReader(std::shared_ptr<ByteStream> stream)
    : stream_(std::move(stream))
{
    sizeKnown_ = stream_ && stream_->size(streamSize_);
    if (!sizeKnown_)
        streamSize_ = 0;
    // With a null stream or an unknown size the limit is 0, so reads end before the stream is
    // touched unless setLimit() raises it.
    limit_ = streamSize_;
}

bool StreamReader::seek(std::uint64_t target)
{
    const std::uint64_t bufferedEnd = readPosition_ + unread_;
    // Bytes already read stay in the buffer, so short moves backwards are served too. With
    // bufferPosition_ 100, readPosition_ 110 and unread_ 20, a seek to 105 leaves 25 unread.
    if (bufferPosition_ <= target && target < bufferedEnd) {
        unread_ = static_cast<std::size_t>(bufferedEnd - target);
        readPosition_ = target;
        return true;
    }
    std::uint64_t current = 0;
    const bool there = stream_->position(current) && current == target;
    if (!there && !stream_->seek(target))
        return false;
    readPosition_ = target;
    bufferPosition_ = target;
    unread_ = 0;
    return true;
}

std::size_t StreamReader::available() const
{
    if (limit_ <= readPosition_)
        return 0;
    // The buffer may reach past a limit that was narrowed after it was filled; those bytes stay
    // buffered but are not counted.
    return static_cast<std::size_t>(std::min<std::uint64_t>(unread_, limit_ - readPosition_));
}

void StreamReader::advance(std::size_t bytes)
{
    readPosition_ += bytes;
    unread_ -= bytes;
}

std::size_t StreamReader::refill()
{
    // Must come before bufferPosition_ changes, since unreadBytes() is computed from it. The two
    // areas can overlap, hence memmove.
    if (unread_ != 0)
        std::memmove(buffer_.data(), unreadBytes(), unread_);
    bufferPosition_ = readPosition_;

    const std::uint64_t target = readPosition_ + unread_;
    if (target >= limit_)
        return 0;
    // Reading on from wherever the stream happens to stand would deliver bytes of another place.
    if (!stream_->seek(target))
        throwReadError();
    // Callers refill only when less than one value of at most 8 bytes is left, so up to 7 bytes
    // are carried over and 7 + 256 still fits into 272.
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::min(RefillSize, BufferSize - unread_), limit_ - target));
    std::size_t delivered = 0;
    if (!stream_->read(buffer_.data() + unread_, wanted, delivered))
        throwReadError();
    // A stream that reports more than it was asked for must not push unread_ past the end of the
    // buffer.
    delivered = std::min(delivered, wanted);
    unread_ += delivered;
    return delivered;
}

void StreamReader::require(std::size_t bytes)
{
    // Loops because a stream may deliver fewer bytes than asked. Nothing is consumed before the
    // whole value is there, so readPosition_ is unchanged when this throws.
    while (available() < bytes) {
        if (refill() == 0)
            throwReadBeyond();
    }
}

std::uint8_t StreamReader::readU8()
{
    require(1);
    const std::uint8_t value = *unreadBytes();
    advance(1);
    return value;
}

std::uint16_t StreamReader::readU16()
{
    require(2);
    const auto value = littleEndianValue<std::uint16_t>(unreadBytes());
    advance(2);
    return value;
}

std::uint32_t StreamReader::readU32()
{
    require(4);
    const auto value = littleEndianValue<std::uint32_t>(unreadBytes());
    advance(4);
    return value;
}

std::uint64_t StreamReader::readU64()
{
    require(8);
    const auto value = littleEndianValue<std::uint64_t>(unreadBytes());
    advance(8);
    return value;
}

float StreamReader::readF32()
{
    const std::uint32_t bits = readU32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double StreamReader::readF64()
{
    const std::uint64_t bits = readU64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t StreamReader::ReadVarint()
{
    // A 32-bit value needs at most five groups; more can only be damage.
    std::uint32_t value = 0;
    // The high bit of a byte says that another follows: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. In
    // the fifth byte, shifted by 28, bits above the low four fall out of the value.
    for (int shift = 0; shift < 35; shift += 7) {
        const std::uint8_t byte = readU8();
        value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    throwDamagedFile();
}

std::u16string StreamReader::ReadUtf16Name()
{
    std::u16string name;
    for (int i = 0; i < MaxNameUnits; ++i) {
        const char16_t unit = static_cast<char16_t>(readU16());
        if (unit == 0)
            return name;
        name.push_back(unit);
    }
    return {};
}

std::size_t StreamReader::readElements(void* destination, std::size_t count, std::size_t elementSize)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    std::size_t delivered = 0;
    while (delivered < count) {
        const std::size_t buffered = available();
        if (buffered >= elementSize) {
            const std::size_t whole = std::min(buffered / elementSize, count - delivered);
            std::memcpy(out + delivered * elementSize, unreadBytes(), whole * elementSize);
            advance(whole * elementSize);
            delivered += whole;
            continue;
        }
        const std::size_t wantedBytes = (count - delivered) * elementSize;
        // The direct path needs an empty buffer: leftover bytes are the start of an element that
        // only refill() can complete.
        if (unread_ == 0 && wantedBytes >= RefillSize && readPosition_ < limit_) {
            // Large reads go straight into the destination instead of through the small buffer;
            // a trailing partial element is kept in the buffer, as a refill would keep it.
            if (!stream_->seek(readPosition_))
                throwReadError();
            const std::size_t wanted
                = static_cast<std::size_t>(std::min<std::uint64_t>(wantedBytes, limit_ - readPosition_));
            std::uint8_t* target = out + delivered * elementSize;
            std::size_t got = 0;
            if (!stream_->read(target, wanted, got))
                throwReadError();
            got = std::min(got, wanted);
            if (got == 0)
                break;
            // With 4-byte elements and 1002 bytes received, 250 elements count as delivered,
            // readPosition_ moves by 1000 and the last 2 bytes go to the buffer. The destination
            // may thus have been written beyond the count that is returned.
            const std::size_t whole = got / elementSize;
            const std::size_t partial = got % elementSize;
            readPosition_ += whole * elementSize;
            bufferPosition_ = readPosition_;
            std::memcpy(buffer_.data(), target + whole * elementSize, partial);
            unread_ = partial;
            delivered += whole;
            continue;
        }
        // At the limit or the end of the stream an incomplete element stays unread and is left out
        // of the count.
        if (refill() == 0)
            break;
    }
    return delivered;
}

std::size_t StreamReader::read8(std::uint8_t* destination, std::size_t count)
{
    return readElements(destination, count, 1);
}

std::size_t StreamReader::read16(std::uint16_t* destination, std::size_t count)
{
    const std::size_t delivered = readElements(destination, count, 2);
    // Only the delivered elements are converted; what lies behind them is no complete value.
    littleEndianToHost(destination, delivered);
    return delivered;
}

std::size_t StreamReader::read32(std::uint32_t* destination, std::size_t count)
{
    const std::size_t delivered = readElements(destination, count, 4);
    littleEndianToHost(destination, delivered);
    return delivered;
}

std::size_t StreamReader::read64(std::uint64_t* destination, std::size_t count)
{
    const std::size_t delivered = readElements(destination, count, 8);
    littleEndianToHost(destination, delivered);
    return delivered;
}

} // namespace Vemar::Glimmet
