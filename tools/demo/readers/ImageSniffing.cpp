/*
 * Matches a file's first bytes against known signatures: SniffImage settles which of the demo's
 * own readers is tried, and UnreadableFormat names a format Qt has no reader for, so that the
 * refusal can say which.
 */
#include "tools/demo/readers/ImageSniffing.h"

#include <QImageReader>

namespace Vemar::Demo {

namespace {

struct Signature
{
    const char* name; // as a user knows it
    const char* qtName; // Qt's name of its reader for it
    int offset;
    QByteArray bytes;
};

// A head that ends inside the signature does not match: WEBP at offset 8 needs 12 bytes.
bool startsWith(const QByteArray& head, int offset, const QByteArray& bytes)
{
    return head.size() >= offset + bytes.size() && head.mid(offset, bytes.size()) == bytes;
}

} // namespace

Sniffed SniffImage(const QByteArray& head)
{
    if (startsWith(head, 0, QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return Sniffed::Png;
    if (startsWith(head, 0, QByteArray("\xff\xd8\xff", 3)))
        return Sniffed::Jpeg;
    // The size test guards head[2]. P6 and a newline pass; P1, P4 or P6 and a letter end as Other.
    const bool whitespace = head.size() >= 3 && QByteArray(" \t\r\n\v\f").contains(head[2]);
    if (head.size() >= 3 && head[0] == 'P' && QByteArray("2356").contains(head[1]) && whitespace)
        return Sniffed::Netpbm;
    if (startsWith(head, 0, QByteArray("BM")))
        return Sniffed::Bmp;
    return Sniffed::Other;
}

std::string UnreadableFormat(const QByteArray& head)
{
    // Signatures with a zero byte need their length given: MM\0* would otherwise stop at MM and
    // match far more files.
    const Signature signatures[] = {
        {"TIFF", "tiff", 0, QByteArray("II*\0", 4)},
        {"TIFF", "tiff", 0, QByteArray("MM\0*", 4)},
        {"WebP", "webp", 8, QByteArray("WEBP")},
        {"Photoshop (PSD)", "psd", 0, QByteArray("8BPS")},
        {"HEIF", "heif", 4, QByteArray("ftypheic")},
        {"HEIF", "heif", 4, QByteArray("ftypmif1")},
        {"AVIF", "avif", 4, QByteArray("ftypavif")},
        {"JPEG 2000", "jp2", 4, QByteArray("jP  ")},
        {"JPEG XL", "jxl", 0, QByteArray("\xff\x0a", 2)},
        {"OpenEXR", "exr", 0, QByteArray("\x76\x2f\x31\x01", 4)},
    };
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const Signature& s : signatures)
        if (startsWith(head, s.offset, s.bytes) && !readable.contains(QByteArray(s.qtName)))
            return s.name;
    return {};
}

} // namespace Vemar::Demo
