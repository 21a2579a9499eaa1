#include "tools/demo/readers/ImageCompleteness.h"

#include <QFile>

#include <cstdint>

namespace Vemar::Demo {

namespace {

std::string truncated(const char* format, const std::string& what)
{
    return std::string("the ") + format + " file is truncated: " + what;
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
    if (f != "gif" && f != "xbm")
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
        return gifGap(bytes, all.size());
    }
    return gifGap(data, size);
}

} // namespace Vemar::Demo
