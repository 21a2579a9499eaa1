#include "tools/demo/readers/ImageCompleteness.h"

#include "tools/demo/readers/GifLayout.h"

#include <QFile>

#include <cstdint>
#include <string>

namespace Vemar::Demo {

namespace {

std::string truncated(const char* format, const std::string& what)
{
    return std::string("the ") + format + " file is truncated: " + what;
}

// The bits stand in a C array; the reader stops at the end of the data without noticing that its
// closing brace never came, or that the array closed before the bytes of the size its lines give
// (a row of a byte for every 8 pixels). It takes a byte wherever "0x" stands.
std::string xbmGap(const QByteArray& text, const QSize& size)
{
    const int open = text.indexOf('{');
    const int close = open < 0 ? -1 : text.indexOf('}', open);
    if (close < 0)
        return truncated("XBM", "its array of bits is not closed");
    int64_t bytes = 0;
    for (int at = text.indexOf("0x", open); at >= 0 && at < close; at = text.indexOf("0x", at + 2))
        ++bytes;
    const int64_t needed = (int64_t(size.width()) + 7) / 8 * size.height();
    if (bytes < needed)
        return "the XBM file is damaged: its array holds " + std::to_string(bytes) + " of the "
            + std::to_string(needed) + " bytes that its " + std::to_string(size.width()) + " x "
            + std::to_string(size.height()) + " pixels need";
    return {};
}

} // namespace

std::string IncompleteImage(const QString& path, const QByteArray& format, const QSize& imageSize)
{
    const QByteArray f = format.toLower();
    if (f != "gif" && f != "xbm")
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot be read again to check it: " + file.errorString().toStdString();
    if (f == "xbm")
        return xbmGap(file.readAll(), imageSize);
    const qint64 size = file.size();
    const uchar* data = file.map(0, size);
    if (data == nullptr) {
        const QByteArray all = file.readAll();
        const auto* bytes = reinterpret_cast<const uchar*>(all.constData());
        return ReadGifLayout(bytes, all.size()).gap;
    }
    return ReadGifLayout(data, size).gap;
}

} // namespace Vemar::Demo
