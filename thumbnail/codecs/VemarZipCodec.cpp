/*
 * Inflates zlib streams from a section into the caller's sample buffers. The typed reads go
 * through inflateBytes, which restarts the one zlib state, feeds it from a small input buffer and
 * hands surplus input back to the reader; the whole samples that arrived are then brought to host
 * byte order. A second codec sends reads of exactly one tile through a scratch buffer to drop the
 * leading byte and passes other counts on. Zlib state and buffers are reused from read to read, so
 * a codec object can serve just one read at a time.
 */
#include "thumbnail/codecs/VemarZipCodec.h"

#include "thumbnail/stream/ByteOrder.h"
#include "thumbnail/stream/ReaderErrors.h"
#include "thumbnail/stream/SectionReader.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace Vemar::Glimmet {

namespace {

[[noreturn]] void throwZlibError(const z_stream& stream, int result)
{
    // zlib leaves msg null for some failures, so the generic text for the code stands in.
    // runtime_error copies the text, which therefore outlives the stream.
    throw std::runtime_error(stream.msg != nullptr ? stream.msg : zError(result));
}

} // namespace

// One zlib inflate state kept for the codec's life and reset for each read: setting it up afresh
// per tile (about 40 KB of allocations) would cost as much as inflating a small tile.
struct VemarZipCodec::Inflater
{
    z_stream stream{};
    // Set only after inflateInit has succeeded; inflateReset and inflateEnd need a state that was
    // really set up.
    bool initialised = false;

    ~Inflater()
    {
        if (initialised)
            inflateEnd(&stream);
    }

    void start()
    {
        int result = Z_OK;
        if (initialised) {
            result = inflateReset(&stream);
        } else {
            // Zeroed allocator fields make inflateInit use zlib's own allocation functions.
            stream = z_stream{};
            result = inflateInit(&stream);
            initialised = result == Z_OK;
        }
        if (result != Z_OK)
            throwZlibError(stream, result);
    }
};

VemarZipCodec::VemarZipCodec()
    : inflater_(std::make_unique<Inflater>())
{ }

// Defined here, where Inflater is complete, since unique_ptr cannot delete an incomplete type.
VemarZipCodec::~VemarZipCodec() = default;

std::size_t VemarZipCodec::inflateBytes(SectionReader& reader, void* destination, std::size_t byteCount)
{
    // avail_out is a uInt, so a larger count would be cut short by the cast below.
    if (byteCount > UINT_MAX)
        throwDamagedFile();
    inflater_->start();
    z_stream& stream = inflater_->stream;
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = static_cast<uInt>(byteCount);
    // Starting with no input makes the loop fetch before it inflates and keeps a previous read's
    // leftovers out of this stream.
    stream.next_in = nullptr;
    stream.avail_in = 0;

    for (;;) {
        if (stream.avail_in == 0) {
            const std::size_t got = reader.reader().read8(zipInput_.data(), zipInput_.size());
            // The section ended before the stream did. That is no error here; the caller sees it
            // as a smaller count.
            if (got == 0)
                break;
            stream.next_in = zipInput_.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END)
            break;
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
            throwZlibError(stream, result);
        if (stream.avail_out == 0)
            break;
        // No progress with input and room left cannot happen in a sound zlib; do not spin on it.
        if (result == Z_BUF_ERROR && stream.avail_in != 0)
            break;
    }

    // The reader is already past the whole fetched block. If 512 bytes were fetched and inflate
    // used 300, avail_in is 212 and the reader steps back by 212.
    if (stream.avail_in != 0) {
        if (!reader.reader().seek(reader.reader().position() - stream.avail_in))
            throwReadError();
    }
    return byteCount - stream.avail_out;
}

std::size_t VemarZipCodec::read64(SectionReader& reader, double* destination, std::size_t count)
{
    // Division drops an incomplete last sample: 20 inflated bytes give 2 doubles, and the 4 odd
    // bytes are neither converted nor counted.
    const std::size_t delivered = inflateBytes(reader, destination, count * 8) / 8;
    littleEndianToHost(reinterpret_cast<std::uint64_t*>(destination), delivered);
    return delivered;
}

std::size_t VemarZipCodec::read32(SectionReader& reader, float* destination, std::size_t count)
{
    const std::size_t delivered = inflateBytes(reader, destination, count * 4) / 4;
    littleEndianToHost(reinterpret_cast<std::uint32_t*>(destination), delivered);
    return delivered;
}

std::size_t VemarZipCodec::read16(SectionReader& reader, std::uint16_t* destination, std::size_t count)
{
    const std::size_t delivered = inflateBytes(reader, destination, count * 2) / 2;
    littleEndianToHost(destination, delivered);
    return delivered;
}

std::size_t VemarZipCodec::read8(SectionReader& reader, std::uint8_t* destination, std::size_t count)
{
    return inflateBytes(reader, destination, count);
}

std::size_t VemarZipPredCodec::readTile(SectionReader& reader, void* destination, std::size_t sampleSize)
{
    // Room for the leading byte as well, for example 8193 bytes for 16-bit samples. The vector
    // keeps its capacity between tiles.
    tileBuffer_.resize(TileSamples * sampleSize + 1);
    const std::size_t inflated = inflateBytes(reader, tileBuffer_.data(), tileBuffer_.size());
    // Without this test, inflated - 1 would wrap around to a huge copy length.
    if (inflated == 0)
        return 0;
    std::memcpy(destination, tileBuffer_.data() + 1, inflated - 1);
    return (inflated - 1) / sampleSize;
}

std::size_t VemarZipPredCodec::read64(SectionReader& reader, double* destination, std::size_t count)
{
    if (count != TileSamples)
        return VemarZipCodec::read64(reader, destination, count);
    const std::size_t delivered = readTile(reader, destination, 8);
    littleEndianToHost(reinterpret_cast<std::uint64_t*>(destination), delivered);
    return delivered;
}

std::size_t VemarZipPredCodec::read32(SectionReader& reader, float* destination, std::size_t count)
{
    if (count != TileSamples)
        return VemarZipCodec::read32(reader, destination, count);
    const std::size_t delivered = readTile(reader, destination, 4);
    littleEndianToHost(reinterpret_cast<std::uint32_t*>(destination), delivered);
    return delivered;
}

std::size_t VemarZipPredCodec::read16(SectionReader& reader, std::uint16_t* destination, std::size_t count)
{
    if (count != TileSamples)
        return VemarZipCodec::read16(reader, destination, count);
    const std::size_t delivered = readTile(reader, destination, 2);
    littleEndianToHost(destination, delivered);
    return delivered;
}

std::size_t VemarZipPredCodec::read8(SectionReader& reader, std::uint8_t* destination, std::size_t count)
{
    if (count != TileSamples)
        return VemarZipCodec::read8(reader, destination, count);
    return readTile(reader, destination, 1);
}

} // namespace Vemar::Glimmet
