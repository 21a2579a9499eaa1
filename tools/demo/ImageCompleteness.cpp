#include "ImageCompleteness.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace Vemar::Demo {

namespace {

uint32_t littleEndian(const uchar* at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | at[i];
    return v;
}

std::string truncated(const char* format, const std::string& what)
{
    return std::string("the ") + format + " file is truncated: " + what;
}

// The pixels of an uncompressed bitmap fill rows of whole 32-bit words from bfOffBits on; an
// RLE-compressed one says its size in biSizeImage.
std::string bmpGap(const uchar* data, qint64 size)
{
    if (size < 26)
        return truncated("BMP", "it ends inside its headers");
    const uint32_t offBits = littleEndian(data + 10, 4);
    const uint32_t infoSize = littleEndian(data + 14, 4);
    if (size < 14 + qint64(std::min<uint32_t>(infoSize, 40)))
        return truncated("BMP", "it ends inside its headers");
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    if (infoSize == 12) {
        width = littleEndian(data + 18, 2);
        height = littleEndian(data + 20, 2);
        bitCount = littleEndian(data + 24, 2);
    } else {
        width = int32_t(littleEndian(data + 18, 4));
        height = std::llabs(int32_t(littleEndian(data + 22, 4)));
        bitCount = littleEndian(data + 28, 2);
        compression = littleEndian(data + 30, 4);
        imageSize = littleEndian(data + 34, 4);
    }
    int64_t pixelBytes = 0;
    if (compression == 0 || compression == 3) // BI_RGB, BI_BITFIELDS
        pixelBytes = (width * int64_t(bitCount) + 31) / 32 * 4 * height;
    else
        pixelBytes = imageSize;
    const int64_t needed = int64_t(offBits) + pixelBytes;
    if (size < needed)
        return truncated("BMP",
            "its pixels end at byte " + std::to_string(needed) + ", the file after " + std::to_string(size) + " bytes");
    return {};
}

// A GIF is a sequence of blocks (extensions and images, their data in sub-blocks of at most 255
// bytes ended by an empty one) closed by the trailer 0x3B.
std::string gifGap(const uchar* data, qint64 size)
{
    qint64 at = 13;
    if (size < at)
        return truncated("GIF", "it ends inside its header");
    auto skipTable = [&](uchar flags) {
        if (flags & 0x80)
            at += 3 * (qint64(2) << (flags & 7));
    };
    auto skipSubBlocks = [&]() {
        while (at < size && data[at] != 0)
            at += 1 + data[at];
        ++at; // the empty sub-block
    };
    skipTable(data[10]);
    while (at < size) {
        const uchar block = data[at];
        if (block == 0x3B)
            return {};
        if (block == 0x21) {
            at += 2;
            skipSubBlocks();
        } else if (block == 0x2C) {
            if (at + 10 > size)
                break;
            const uchar flags = data[at + 9];
            at += 10;
            skipTable(flags);
            ++at; // the LZW code size
            skipSubBlocks();
        } else {
            return "the GIF file is damaged: an unknown block (0x" + QByteArray::number(block, 16).toStdString()
                + ") at byte " + std::to_string(at);
        }
    }
    return truncated("GIF", "it ends before its trailer");
}

// The bits stand in a C array; the reader stops at the end of the data without noticing that its
// closing brace never came.
std::string xbmGap(const QByteArray& text)
{
    const int open = text.indexOf('{');
    if (open < 0 || text.indexOf('}', open) < 0)
        return truncated("XBM", "its array of bits is not closed");
    return {};
}

} // namespace

std::string IncompleteImage(const QString& path, const QByteArray& format)
{
    const QByteArray f = format.toLower();
    if (f != "bmp" && f != "gif" && f != "xbm")
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot be read again to check it: " + file.errorString().toStdString();
    if (f == "xbm")
        return xbmGap(file.readAll());
    const qint64 size = file.size();
    const uchar* data = file.map(0, size);
    if (data == nullptr) {
        const QByteArray all = file.readAll();
        const auto* bytes = reinterpret_cast<const uchar*>(all.constData());
        return f == "bmp" ? bmpGap(bytes, all.size()) : gifGap(bytes, all.size());
    }
    return f == "bmp" ? bmpGap(data, size) : gifGap(data, size);
}

} // namespace Vemar::Demo
