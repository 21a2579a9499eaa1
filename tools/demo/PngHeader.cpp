/*
 * Walks a PNG file chunk by chunk and gathers what stands before the pixels: colour chunks,
 * orientation, animation data and the inflated ICC profile. Each chunk's stated length is checked
 * against the format's limit and the file's size before its body is read, and a failed check
 * leaves its text in damage beside what was gathered so far. From the first IDAT on, bodies are
 * stepped over and only the IDAT lengths are summed, until IEND ends the walk.
 */
#include "PngHeader.h"

#include "ExifOrientation.h"

#include <QFile>

#include <zlib.h>

#include <vector>

namespace Vemar::Demo {

namespace {

uint32_t bigEndian(const QByteArray& bytes, int at)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    // Read as unsigned bytes, so one of 0x80 or more is not sign-extended into the others: 00 00
    // 01 02 gives 258.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// iCCP: a name of 1 to 79 bytes, a zero, the compression method 0, then the zlib stream.
QByteArray inflateProfile(const QByteArray& body)
{
    const int nameEnd = body.indexOf('\0');
    // indexOf gives -1 without a zero, so the first test refuses both that and an empty name. With
    // a 3-byte name the zero is at 3, the method at 4 and the stream starts at 5.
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
    // Ends at the stream's end, on an error (input that runs out gives Z_BUF_ERROR) or once 64 MiB
    // are reached. Only Z_STREAM_END yields a profile, so a partial one is dropped.
    while (status == Z_OK && out.size() < (64 << 20)) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = uInt(buffer.size());
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer.data(), int(buffer.size() - z.avail_out));
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : QByteArray();
}

} // namespace

PngHeader ReadPngHeader(const QString& path)
{
    PngHeader header;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(8).size() != 8) {
        header.damage = "the PNG file is truncated: it ends inside its signature";
        return header;
    }
    const qint64 size = file.size();
    bool pixelsSeen = false;
    bool paletteSeen = false;
    for (;;) {
        const qint64 at = file.pos();
        const QByteArray head = file.read(8);
        if (head.size() != 8) {
            header.damage = head.isEmpty() ? "the PNG file is truncated: it ends before its IEND chunk"
                                           : "the PNG file is truncated: it ends inside a chunk's header";
            return header;
        }
        const uint32_t length = bigEndian(head, 0);
        const QByteArray type = head.mid(4, 4);
        // Length, type and CRC take 4 bytes each, hence 12: IHDR at byte 8 with 13 bytes of data
        // ends at 33. In 64 bits the sum cannot wrap.
        const qint64 end = at + 12 + qint64(length);
        if (length > 0x7FFFFFFFu) {
            header.damage = "the PNG file is damaged: the chunk at byte " + std::to_string(at)
                + " claims more bytes than the format allows";
            return header;
        }
        if (end > size) {
            header.damage = "the PNG file is truncated: its " + type.toStdString() + " chunk at byte "
                + std::to_string(at) + " runs to byte " + std::to_string(end) + ", the file ends after "
                + std::to_string(size) + " bytes";
            return header;
        }
        if (type == "IEND")
            return header;
        pixelsSeen = pixelsSeen || type == "IDAT";
        if (type == "IDAT")
            header.compressedPixelBytes += length;
        // Only the chunks before the pixels are read; the rest is stepped over.
        if (pixelsSeen || length > (64u << 20)) {
            if (!file.seek(end))
                return header;
            continue;
        }
        const QByteArray body = file.read(length);
        if (body.size() != int(length) || !file.seek(end))
            return header;
        paletteSeen = paletteSeen || type == "PLTE";
        // These three count only ahead of the palette, and the first of each kind wins.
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
        } else if (type == "acTL" && length >= 4) {
            header.animationFrames = int64_t(bigEndian(body, 0));
        } else if (type == "fcTL") {
            // Reached only before the first IDAT, and an fcTL there makes the still image the
            // animation's first frame.
            header.stillIsFirstFrame = true;
        } else if (type == "iCCP") {
            // Set even when the profile cannot be inflated, so a caller can tell a broken profile
            // from none.
            header.iccChunk = true;
            header.iccProfile = inflateProfile(body);
        }
    }
}

} // namespace Vemar::Demo
