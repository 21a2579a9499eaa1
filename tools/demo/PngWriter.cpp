/*
 * Writes an 8- or 16-bit gray or RGB image, with or without alpha, as a PNG file. WritePng puts
 * out the signature and the header chunks, then takes the image row by row: the planes are
 * interleaved, the row above is subtracted, and the result goes through a single deflate stream
 * whose output is cut into IDAT chunks. All bytes reach the file through one ChunkWriter, so the
 * order of the calls is the order of the chunks. A failed write ends the work with a text in
 * error.
 */
#include "PngWriter.h"

#include <QFile>

#include <zlib.h>

#include <cstring>
#include <vector>

namespace Vemar::Demo {

namespace {

constexpr int kFilterUp = 2;

class ChunkWriter
{
public:
    explicit ChunkWriter(QFile& file)
        : file_(file)
    { }

    // The length counts the data alone, while the CRC covers type and data but not the length.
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
    bool put(const uint8_t* data, std::size_t size)
    {
        // Nothing to write counts as success, which lets IEND pass a null pointer.
        return size == 0 || file_.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
    }

    static void putBigEndian(uint8_t* at, uint32_t v)
    {
        at[0] = uint8_t(v >> 24);
        at[1] = uint8_t(v >> 16);
        at[2] = uint8_t(v >> 8);
        at[3] = uint8_t(v);
    }

private:
    QFile& file_;
};

// The row interleaved as PNG stores it: channels in order, alpha last, 16-bit samples big-endian.
void interleaveRow(const DemoImage& image, int32_t y, std::vector<uint8_t>& row)
{
    const int32_t sampleBytes = image.bits / 8;
    const std::size_t colours = image.planes.size();
    const std::size_t channels = colours + (image.alpha.empty() ? 0 : 1);
    const std::size_t start = std::size_t(y) * std::size_t(image.width) * std::size_t(sampleBytes);
    // Each channel is laid down in a pass of its own, step bytes apart: in 8-bit RGB with alpha
    // the step is 4 and green lands on bytes 1, 5, 9. The row must already hold width times step
    // bytes.
    for (std::size_t c = 0; c < channels; ++c) {
        const uint8_t* from = (c < colours ? image.planes[c].data() : image.alpha.data()) + start;
        uint8_t* to = row.data() + c * std::size_t(sampleBytes);
        const std::size_t step = channels * std::size_t(sampleBytes);
        for (int32_t x = 0; x < image.width; ++x, to += step) {
            if (sampleBytes == 1) {
                *to = from[x];
            } else {
                uint16_t v;
                // Planes hold samples in the machine's byte order. The shifts put the high byte
                // first on any machine: 0x1234 becomes 12 34.
                std::memcpy(&v, from + 2 * std::size_t(x), 2);
                to[0] = uint8_t(v >> 8);
                to[1] = uint8_t(v);
            }
        }
    }
}

// One zlib stream across all rows. deflate keeps input back until it has enough, so many calls of
// add write no chunk, and a chunk's border has nothing to do with a row's.
class IdatStream
{
public:
    explicit IdatStream(ChunkWriter& out)
        : out_(out)
        , buffer_(1 << 18)
    {
        std::memset(&z_, 0, sizeof z_);
        ok_ = deflateInit(&z_, Z_BEST_SPEED) == Z_OK;
    }
    ~IdatStream() { deflateEnd(&z_); }
    // zlib's state points back to its z_stream, and a copy would also end the same state twice.
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    bool add(const uint8_t* data, std::size_t size, bool last)
    {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = uInt(size);
        int status = Z_OK;
        // A full buffer may mean that more output waits, so deflate is called again. On the last
        // row the loop runs until Z_STREAM_END, or the stream would lack its end and checksum.
        do {
            z_.next_out = buffer_.data();
            z_.avail_out = uInt(buffer_.size());
            status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is no failure here: it comes when the previous turn filled the buffer
            // exactly and nothing was left.
            if (status == Z_STREAM_ERROR)
                return false;
            const std::size_t made = buffer_.size() - z_.avail_out;
            if (made > 0 && !out_.write("IDAT", buffer_.data(), made))
                return false;
        } while (z_.avail_out == 0 || (last && status != Z_STREAM_END));
        return ok_;
    }

private:
    ChunkWriter& out_;
    std::vector<uint8_t> buffer_;
    z_stream z_;
    bool ok_ = false;
};

bool writeHeader(ChunkWriter& out, const DemoImage& image)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13];
    ChunkWriter::putBigEndian(ihdr, uint32_t(image.width));
    ChunkWriter::putBigEndian(ihdr + 4, uint32_t(image.height));
    ihdr[8] = uint8_t(image.bits);
    const bool alpha = !image.alpha.empty();
    // PNG's colour types: gray is 0, RGB is 2, and an alpha channel adds 4.
    ihdr[9] = image.model == ColourModel::Gray ? (alpha ? 4 : 0) : (alpha ? 6 : 2);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    if (!out.put(signature, 8) || !out.write("IHDR", ihdr, sizeof ihdr))
        return false;
    // A profile takes precedence: the branch returns, so iCCP and sRGB are never both written.
    if (!image.iccProfile.isEmpty()) {
        std::vector<uint8_t> body = {'I', 'C', 'C', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
        // compressBound gives the worst case; compress then sets size to the bytes really made,
        // and only those go into the chunk.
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
        const uint8_t perceptual = 0;
        return out.write("sRGB", &perceptual, 1);
    }
    return true;
}

} // namespace

bool WritePng(const DemoImage& image, const QString& path, const ProgressFn& progress, std::string& error)
{
    // Tested before the file is opened, so a refused image does not truncate a file already at
    // path.
    if (image.model == ColourModel::CMYK || (image.bits != 8 && image.bits != 16)) {
        error = "PNG holds no CMYK and only 8 or 16 bits a sample";
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = "cannot be created: " + file.errorString().toStdString();
        return false;
    }
    ChunkWriter out(file);
    if (!writeHeader(out, image)) {
        error = "cannot be written: " + file.errorString().toStdString();
        return false;
    }
    const std::size_t channels = image.planes.size() + (image.alpha.empty() ? 0 : 1);
    const std::size_t rowBytes = std::size_t(image.width) * channels * std::size_t(image.bits / 8);
    // PNG takes the row above the first as zeros, so the first row passes the filter unchanged.
    std::vector<uint8_t> previous(rowBytes, 0);
    std::vector<uint8_t> current(rowBytes);
    std::vector<uint8_t> filtered(rowBytes + 1);
    filtered[0] = kFilterUp;
    IdatStream idat(out);
    for (int32_t y = 0; y < image.height; ++y) {
        interleaveRow(image, y, current);
        // The difference wraps modulo 256, as the reader's addition does: 3 below 250 is stored as
        // 9, and 250 + 9 gives 3 again.
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered[i + 1] = uint8_t(current[i] - previous[i]);
        if (!idat.add(filtered.data(), filtered.size(), y + 1 == image.height)) {
            error = "cannot be written: " + file.errorString().toStdString();
            return false;
        }
        // The row just written becomes the one above; the other buffer is overwritten whole by the
        // next interleaveRow.
        current.swap(previous);
        if (progress)
            progress(y + 1, image.height);
    }
    // QFile buffers its writes, so a full disk may show only at the flush.
    if (!out.write("IEND", nullptr, 0) || !file.flush()) {
        error = "cannot be written: " + file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace Vemar::Demo
