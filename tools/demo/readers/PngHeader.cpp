#include "tools/demo/readers/PngHeader.h"

#include "tools/demo/readers/ExifOrientation.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace Vemar::Demo {

namespace {

uint32_t bigEndian(const QByteArray& bytes, int at)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// iCCP: a name of 1 to 79 bytes, a zero, the compression method 0, then the zlib stream.
QByteArray inflateProfile(const QByteArray& body)
{
    const int nameEnd = body.indexOf('\0');
    if (nameEnd < 1 || nameEnd + 2 > body.size() || body[nameEnd + 1] != 0)
        return {};
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData() + nameEnd + 2));
    z.avail_in = uInt(body.size() - nameEnd - 2);
    QByteArray out;
    std::vector<char> buffer(1 << 16);
    int status = Z_OK;
    while (status == Z_OK && out.size() < (64 << 20)) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = uInt(buffer.size());
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer.data(), int(buffer.size() - z.avail_out));
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : QByteArray();
}

// What one chunk before the pixels says, into header.
void noteChunk(const QByteArray& type, const QByteArray& body, bool& paletteSeen, PngHeader& header)
{
    paletteSeen = paletteSeen || type == "PLTE";
    if ((type == "sBIT" || type == "gAMA" || type == "cHRM") && !paletteSeen) {
        std::optional<QByteArray>& kept = type == "sBIT" ? header.significantBits
            : type == "gAMA"                             ? header.gamma
                                                         : header.chromaticities;
        if (!kept)
            kept = body;
    } else if (type == "eXIf" && !header.exifChunk) {
        header.exifChunk = true;
        header.exifOrientation
            = ExifOrientation(reinterpret_cast<const uint8_t*>(body.constData()), std::size_t(body.size()));
    } else if (type == "sRGB") {
        header.srgb = true;
        header.srgbIntent = body.size() == 1 && uint8_t(body[0]) <= 3 ? uint8_t(body[0]) : -1;
    } else if (type == "acTL" && body.size() >= 4) {
        header.animationFrames = int64_t(bigEndian(body, 0));
    } else if (type == "fcTL") {
        header.stillIsFirstFrame = true;
    } else if (type == "iCCP") {
        header.iccChunk = true;
        header.iccProfile = inflateProfile(body);
        header.iccName = body.left(std::max(0, int(body.indexOf('\0'))));
    }
}

// Reads count bytes at a place of the PNG data into out; false when they cannot be read.
using ReadAt = std::function<bool(int64_t at, int64_t count, QByteArray& out)>;

// The walk over size bytes of PNG data from the signature on; its damage is told of subject ("the
// PNG file"), its end of whole ("file"), its places counted from its start.
PngHeader walkChunks(const ReadAt& readAt, int64_t size, const std::string& subject, const char* whole)
{
    PngHeader header;
    QByteArray head;
    if (!readAt(0, 8, head)) {
        header.damage = subject + " is truncated: it ends inside its signature";
        return header;
    }
    bool pixelsSeen = false;
    bool paletteSeen = false;
    for (int64_t at = 8;;) {
        if (!readAt(at, 8, head)) {
            header.damage = subject + " is truncated: "
                + (at == size ? "it ends before its IEND chunk" : "it ends inside a chunk's header");
            return header;
        }
        const uint32_t length = bigEndian(head, 0);
        const QByteArray type = head.mid(4, 4);
        const int64_t end = at + 12 + int64_t(length);
        if (length > 0x7FFFFFFFu) {
            header.damage = subject + " is damaged: the chunk at byte " + std::to_string(at)
                + " claims more bytes than the format allows";
            return header;
        }
        if (end > size) {
            header.damage = subject + " is truncated: its " + type.toStdString() + " chunk at byte "
                + std::to_string(at) + " runs to byte " + std::to_string(end) + ", the " + whole + " ends after "
                + std::to_string(size) + " bytes";
            return header;
        }
        if (type == "IEND")
            return header;
        const int64_t bodyAt = at + 8;
        at = end;
        pixelsSeen = pixelsSeen || type == "IDAT";
        if (type == "IDAT")
            header.compressedPixelBytes += length;
        // Only the chunks before the pixels are read, and an eXIf after them; the rest is stepped over.
        QByteArray body;
        if ((pixelsSeen && type != "eXIf") || length > (64u << 20) || !readAt(bodyAt, length, body))
            continue;
        if (pixelsSeen) {
            if (!header.exifAfterPixels) {
                header.exifAfterPixels = true;
                header.exifAfterOrientation
                    = ExifOrientation(reinterpret_cast<const uint8_t*>(body.constData()), std::size_t(body.size()));
            }
            continue;
        }
        noteChunk(type, body, paletteSeen, header);
    }
}

} // namespace

PngHeader ReadPngHeader(const QString& path)
{
    QFile file(path);
    const bool open = file.open(QIODevice::ReadOnly);
    const ReadAt readAt = [&](int64_t at, int64_t count, QByteArray& out) {
        if (!open || !file.seek(at))
            return false;
        out = file.read(count);
        return out.size() == count;
    };
    return walkChunks(readAt, open ? file.size() : 0, "the PNG file", "file");
}

PngHeader ReadPngHeader(const uint8_t* bytes, int64_t size, const std::string& subject)
{
    const ReadAt readAt = [bytes, size](int64_t at, int64_t count, QByteArray& out) {
        if (at > size || count > size - at)
            return false;
        out = QByteArray(reinterpret_cast<const char*>(bytes + at), int(count));
        return true;
    };
    return walkChunks(readAt, size, subject, "image");
}

} // namespace Vemar::Demo
