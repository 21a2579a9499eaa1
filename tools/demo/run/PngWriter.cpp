#include "tools/demo/run/PngWriter.h"

#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/run/ResultFile.h"

#include "platform/ProcessorCount.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Vemar::Demo {

namespace {

constexpr int kFilterUp = 2;
// The most filtered rows a band packs. A band reads the tile rows it lies in, and the row above it,
// anew: the smaller the bands, the more tile reads a row.
constexpr std::size_t kBandTarget = std::size_t(4) << 20;
// zlib's own memory for a stream of 15 window bits and memory level 8 (its window, hash chains and
// pending output), with its state record.
constexpr std::size_t kDeflateStateBytes = std::size_t(272) << 10;

// Bytes on their way to a file descriptor, gathered into writes of at least 1 MiB; the first
// failure's errno is kept for the message.
class FileSink
{
public:
    explicit FileSink(int descriptor)
        : descriptor_(descriptor)
    {
        buffer_.reserve(kCapacity);
    }

    bool put(const uint8_t* data, std::size_t size)
    {
        if (failure_ != 0)
            return false;
        if (buffer_.size() + size > kCapacity && !flush())
            return false;
        if (size >= kCapacity)
            return writeAll(data, size);
        buffer_.insert(buffer_.end(), data, data + size);
        return true;
    }
    bool flush()
    {
        const bool ok = writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }
    int failure() const { return failure_; }

private:
    static constexpr std::size_t kCapacity = std::size_t(1) << 20;

    bool writeAll(const uint8_t* data, std::size_t size)
    {
        while (size > 0 && failure_ == 0) {
            const ssize_t written = ::write(descriptor_, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                failure_ = written < 0 ? errno : EIO;
                break;
            }
            data += written;
            size -= std::size_t(written);
        }
        return failure_ == 0;
    }

    int descriptor_;
    int failure_ = 0;
    std::vector<uint8_t> buffer_;
};

class ChunkWriter
{
public:
    explicit ChunkWriter(FileSink& file)
        : file_(file)
    { }

    bool write(const char type[4], const uint8_t* data, std::size_t size)
    {
        uint8_t head[8];
        putBigEndian(head, uint32_t(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size > 0) // zlib answers a null buffer with its initial value, whatever crc was
            crc = crc32(crc, data, uInt(size));
        uint8_t tail[4];
        putBigEndian(tail, uint32_t(crc));
        return put(head, 8) && put(data, size) && put(tail, 4);
    }
    bool put(const uint8_t* data, std::size_t size) { return size == 0 || file_.put(data, size); }

    static void putBigEndian(uint8_t* at, uint32_t v)
    {
        at[0] = uint8_t(v >> 24);
        at[1] = uint8_t(v >> 16);
        at[2] = uint8_t(v >> 8);
        at[3] = uint8_t(v);
    }

private:
    FileSink& file_;
};

using Channels = std::vector<DataStorage::DataChannel::ptr_t>;

// Row r of rows read from the channels (planar: channel c's row r at (c x rows + r) x width
// samples), interleaved as PNG stores it: channels in order, alpha last, 16-bit samples big-endian.
void interleaveRow(const DemoImage& image, std::size_t channels, const std::vector<uint8_t>& planar, int32_t rows,
    int32_t r, std::vector<uint8_t>& row)
{
    const std::size_t sampleBytes = std::size_t(image.bits / 8);
    const std::size_t planeRow = std::size_t(image.width) * sampleBytes;
    if (channels == 1 && sampleBytes == 1) {
        std::memcpy(row.data(), planar.data() + std::size_t(r) * planeRow, planeRow);
        return;
    }
    for (std::size_t c = 0; c < channels; ++c) {
        const uint8_t* from = planar.data() + (c * std::size_t(rows) + std::size_t(r)) * planeRow;
        uint8_t* to = row.data() + c * sampleBytes;
        const std::size_t step = channels * sampleBytes;
        for (int32_t x = 0; x < image.width; ++x, to += step) {
            if (sampleBytes == 1) {
                *to = from[x];
            } else {
                uint16_t v;
                std::memcpy(&v, from + 2 * std::size_t(x), 2);
                to[0] = uint8_t(v >> 8);
                to[1] = uint8_t(v);
            }
        }
    }
}

// A raw deflate stream at zlib's fastest level, made for a band's first use and reset for each band
// after it. One thread at a time.
class BandStream
{
public:
    BandStream() = default;
    ~BandStream()
    {
        if (made_)
            deflateEnd(&z_);
    }
    BandStream(const BandStream&) = delete;
    BandStream& operator=(const BandStream&) = delete;

    // The stream, ready for a band; null when zlib could not make or reset it.
    z_stream* start()
    {
        if (!made_) {
            made_ = deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
            return made_ ? &z_ : nullptr;
        }
        return deflateReset(&z_) == Z_OK ? &z_ : nullptr;
    }

private:
    z_stream z_{};
    bool made_ = false;
};

// One band of rows, filtered by their upper neighbour and deflated on its own into raw deflate
// blocks that end on a byte boundary without closing the stream, so that bands made on several
// threads join into one zlib stream (as pigz does), with the checksum combined across them.
struct Band
{
    int32_t firstRow = 0;
    int32_t rows = 0;
    // Kept from wave to wave: fresh memory for every band costs more in page faults than the
    // packing itself.
    std::vector<uint8_t> planar; // the band's rows of a tile row (or the one above it), from the tiles
    std::vector<uint8_t> previous;
    std::vector<uint8_t> current;
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> packed;
    BandStream stream;
    uLong adler = 0;
    std::size_t filteredBytes = 0;
    bool ok = false;
    bool readBack = true; // false when the tiles could not be read
    bool outOfMemory = false; // its buffers could not be had
};

// Rows first .. first + count - 1 of every channel, from its tiles into the band's planar buffer.
bool readRows(const DemoImage& image, const Channels& channels, int32_t first, int32_t count, Band& band)
{
    const auto pitch = int64_t(image.width) * int64_t(image.bits / 8);
    try {
        band.planar.resize(channels.size() * std::size_t(count) * std::size_t(pitch));
        for (std::size_t c = 0; c < channels.size(); ++c)
            if (!channels[c]->readRect(DataStorage::DataRect(0, first, image.width, first + count),
                    band.planar.data() + c * std::size_t(count) * std::size_t(pitch), pitch))
                return false;
    } catch (const std::exception&) {
        // The tile memory could not take back a tile the swap file held.
        return false;
    }
    return true;
}

void packBandRows(const DemoImage& image, const Channels& channels, std::size_t rowBytes, Band& band)
{
    std::vector<uint8_t>& previous = band.previous;
    std::vector<uint8_t>& current = band.current;
    std::vector<uint8_t>& filtered = band.filtered;
    previous.assign(rowBytes, 0);
    current.resize(rowBytes);
    constexpr int32_t side = DataStorage::DataChannel::TileSide;
    // The row above the band is read with the band's first rows where it lies in their tile row,
    // else on its own.
    bool above = band.firstRow > 0;
    if (above && band.firstRow % side == 0) {
        if (!readRows(image, channels, band.firstRow - 1, 1, band))
            return;
        interleaveRow(image, channels.size(), band.planar, 1, 0, previous);
        above = false;
    }
    filtered.resize((rowBytes + 1) * std::size_t(band.rows));
    // The rows are read to the end of each tile row in turn: each tile is read once, and its rows
    // are still in the cache when they are interleaved.
    for (int32_t done = 0; done < band.rows;) {
        const int32_t next = (band.firstRow + done + side) / side * side - band.firstRow;
        const int32_t count = std::min(next, band.rows) - done;
        const int32_t first = above ? 1 : 0;
        if (!readRows(image, channels, band.firstRow + done - first, count + first, band))
            return;
        if (above)
            interleaveRow(image, channels.size(), band.planar, count + 1, 0, previous);
        above = false;
        for (int32_t r = 0; r < count; ++r) {
            interleaveRow(image, channels.size(), band.planar, count + first, r + first, current);
            uint8_t* to = filtered.data() + (rowBytes + 1) * std::size_t(done + r);
            to[0] = kFilterUp;
            for (std::size_t i = 0; i < rowBytes; ++i)
                to[i + 1] = uint8_t(current[i] - previous[i]);
            current.swap(previous);
        }
        done += count;
    }
    band.readBack = true;
    band.filteredBytes = filtered.size();
    band.adler = adler32(adler32(0, nullptr, 0), filtered.data(), uInt(filtered.size()));
    z_stream* z = band.stream.start();
    if (z == nullptr)
        return;
    band.packed.resize(deflateBound(z, uLong(filtered.size())) + 16);
    z->next_in = filtered.data();
    z->avail_in = uInt(filtered.size());
    z->next_out = band.packed.data();
    z->avail_out = uInt(band.packed.size());
    band.ok = deflate(z, Z_SYNC_FLUSH) == Z_OK && z->avail_in == 0;
    band.packed.resize(band.packed.size() - z->avail_out);
}

// A band packed, on any thread: no exception leaves it, memory that runs out for its buffers is
// noted in it.
void packBand(const DemoImage& image, const Channels& channels, std::size_t rowBytes, Band& band) noexcept
{
    band.ok = false;
    band.readBack = false;
    band.outOfMemory = false;
    try {
        packBandRows(image, channels, rowBytes, band);
    } catch (const std::exception&) {
        band.ok = false;
        band.outOfMemory = true;
    }
}

// What became of the pixel data when they could not be written: whether the tiles could be read
// back, and the memory a band needed when its tiles or its buffers could not be had (0 when they
// could).
struct PixelsOutcome
{
    bool readBack = true;
    std::size_t memoryShort = 0;
};

// The bands of a wave, bands[0] on this thread and the others on threads of their own while they
// can be had; those that find no thread are packed here after it.
void packWave(
    const DemoImage& image, const Channels& channels, std::size_t rowBytes, std::vector<Band>& bands, std::size_t used)
{
    std::vector<std::thread> workers;
    std::size_t started = 1;
    try {
        workers.reserve(used);
        for (; started < used; ++started)
            workers.emplace_back(packBand, std::cref(image), std::cref(channels), rowBytes, std::ref(bands[started]));
    } catch (const std::exception&) {
        // No thread (or no room for one) to be had now: the rest are packed here.
    }
    packBand(image, channels, rowBytes, bands[0]);
    for (std::size_t b = started; b < used; ++b)
        packBand(image, channels, rowBytes, bands[b]);
    for (std::thread& t : workers)
        t.join();
}

// The pixel data as IDAT chunks: the bands of each wave are packed in parallel, then written in
// order.
bool writePixels(
    ChunkWriter& out, const DemoImage& image, std::size_t rowBytes, const ProgressFn& progress, PixelsOutcome& outcome)
{
    const Channels channels = image.channels();
    const PngBands plan = PngBandsFor(rowBytes);
    const int32_t bandRows = plan.rows;
    const std::size_t threads = std::size_t(plan.bands);
    static const uint8_t zlibHeader[2] = {0x78, 0x01};
    if (!out.write("IDAT", zlibHeader, 2))
        return false;
    uLong adler = adler32(0, nullptr, 0);
    std::vector<Band> bands(threads);
    // The line shows from the start: the first wave of bands may hold the whole image.
    if (progress)
        progress(0, image.height);
    for (int32_t row = 0; row < image.height;) {
        std::size_t used = 0;
        for (; used < threads && row < image.height; ++used, row += bandRows) {
            bands[used].firstRow = row;
            bands[used].rows = std::min(bandRows, image.height - row);
        }
        packWave(image, channels, rowBytes, bands, used);
        for (std::size_t b = 0; b < used; ++b) {
            const Band& band = bands[b];
            outcome.readBack = outcome.readBack && (band.readBack || band.outOfMemory);
            if (band.outOfMemory || !band.readBack)
                outcome.memoryShort = plan.bandBytes;
            if (!band.ok || !out.write("IDAT", band.packed.data(), band.packed.size()))
                return false;
            adler = adler32_combine(adler, band.adler, z_off_t(band.filteredBytes));
            if (progress)
                progress(band.firstRow + band.rows, image.height);
        }
    }
    // An empty final block with fixed codes closes the stream; the checksum follows.
    uint8_t end[6] = {0x03, 0x00};
    ChunkWriter::putBigEndian(end + 2, uint32_t(adler));
    return out.write("IDAT", end, sizeof end);
}

bool writeHeader(ChunkWriter& out, const DemoImage& image)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13];
    ChunkWriter::putBigEndian(ihdr, uint32_t(image.width));
    ChunkWriter::putBigEndian(ihdr + 4, uint32_t(image.height));
    ihdr[8] = uint8_t(image.bits);
    const bool alpha = image.hasAlpha();
    ihdr[9] = image.model == ColourModel::Gray ? (alpha ? 4 : 0) : (alpha ? 6 : 2);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    if (!out.put(signature, 8) || !out.write("IHDR", ihdr, sizeof ihdr))
        return false;
    for (const auto& [type, body] : image.pngChunks)
        if (!out.write(type.c_str(), reinterpret_cast<const uint8_t*>(body.constData()), std::size_t(body.size())))
            return false;
    if (!image.iccProfile.isEmpty()) {
        const QByteArray name = image.iccProfileName.isEmpty() ? QByteArray("ICC profile") : image.iccProfileName;
        std::vector<uint8_t> body(name.begin(), name.end());
        body.insert(body.end(), {0, 0}); // the name's end, and compression method 0
        uLongf size = compressBound(uLong(image.iccProfile.size()));
        std::vector<uint8_t> packed(size);
        if (compress(packed.data(), &size, reinterpret_cast<const Bytef*>(image.iccProfile.constData()),
                uLong(image.iccProfile.size()))
            != Z_OK)
            return false;
        body.insert(body.end(), packed.begin(), packed.begin() + std::ptrdiff_t(size));
        return out.write("iCCP", body.data(), body.size());
    }
    if (image.srgb) {
        const uint8_t intent = uint8_t(image.srgbIntent);
        return out.write("sRGB", &intent, 1);
    }
    return true;
}

} // namespace

std::size_t PngBandBytes(std::size_t rowBytes, int32_t rows)
{
    const auto count = std::size_t(std::max(rows, 1));
    const std::size_t filtered = (rowBytes + 1) * count;
    // The rows of a tile row at most, the one above the band among them.
    const std::size_t planar = std::min<std::size_t>(DataStorage::DataChannel::TileSide, count + 1) * rowBytes;
    // zlib's bound for these parameters is the filtered bytes and some 0.03 %.
    const std::size_t packed = filtered + filtered / 1024 + 64;
    return planar + 2 * rowBytes + filtered + packed + kDeflateStateBytes;
}

PngBands PngBandsFor(std::size_t rowBytes)
{
    PngBands plan;
    const auto processors = std::size_t(Platform::usableProcessorCount());
    const std::size_t bands = std::max<std::size_t>(1, std::min(processors, std::size_t(kPngMaxBands)));
    // Each band of those at once takes its part of the share, as many rows as fit in it.
    const std::size_t part = kPngWriterMemory / bands;
    int32_t fewest = 1;
    int32_t most = int32_t(std::clamp<std::size_t>(kBandTarget / (rowBytes + 1), 1, INT32_MAX));
    while (fewest < most) {
        const int32_t middle = fewest + (most - fewest + 1) / 2;
        if (PngBandBytes(rowBytes, middle) <= part)
            fewest = middle;
        else
            most = middle - 1;
    }
    plan.rows = fewest;
    plan.bandBytes = PngBandBytes(rowBytes, plan.rows);
    // Rows so wide that a band of one is past its part: fewer bands at once, one at least.
    const std::size_t fit = kPngWriterMemory / plan.bandBytes;
    plan.bands = int32_t(std::max<std::size_t>(1, std::min(bands, fit)));
    return plan;
}

bool WritePng(const DemoImage& image, int descriptor, const ProgressFn& progress, std::string& error)
{
    if (image.model == ColourModel::CMYK || (image.bits != 8 && image.bits != 16)) {
        error = "PNG holds no CMYK and only 8 or 16 bits a sample";
        return false;
    }
    FileSink file(descriptor);
    ChunkWriter out(file);
    const std::size_t channels = image.planes.size() + (image.hasAlpha() ? 1 : 0);
    const std::size_t rowBytes = std::size_t(image.width) * channels * std::size_t(image.bits / 8);
    PixelsOutcome pixels;
    const bool written = writeHeader(out, image) && writePixels(out, image, rowBytes, progress, pixels)
        && out.write("IEND", nullptr, 0) && file.flush();
    if (!written) {
        error = std::string("cannot be written: ")
            + (file.failure() != 0     ? std::strerror(file.failure())
                    : !pixels.readBack ? "the image's tiles cannot be read back: " + OutOfMemory(pixels.memoryShort)
                    : pixels.memoryShort > 0 ? OutOfMemory(pixels.memoryShort)
                                             : "zlib cannot compress the data");
        return false;
    }
    return true;
}

bool WritePng(const DemoImage& image, const QString& path, const ProgressFn& progress, std::string& error)
{
    ResultFile file;
    return file.create(QFile::encodeName(path).toStdString(), error)
        && WritePng(image, file.descriptor(), progress, error) && file.commit(error);
}

} // namespace Vemar::Demo
