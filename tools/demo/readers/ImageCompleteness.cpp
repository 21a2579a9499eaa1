#include "tools/demo/readers/ImageCompleteness.h"

#include "tools/demo/readers/GifLayout.h"
#include "tools/demo/readers/XpmPixels.h"

#include <QFile>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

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

// Past the white space and the comments (from # to the end of the line) at text[at].
std::size_t skipSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() && (std::isspace(uint8_t(text[at])) || text[at] == '#')) {
        if (text[at] == '#')
            while (at < text.size() && text[at] != '\n')
                ++at;
        else
            ++at;
    }
    return at;
}

// Past the digits at text[at].
std::size_t skipDigits(std::string_view text, std::size_t at)
{
    while (at < text.size() && std::isdigit(uint8_t(text[at])))
        ++at;
    return at;
}

// A plain PBM file (P1): a digit a pixel, 0 or 1, with white space between them. The reader
// makes a pixel of whatever number stands there, white or black (2 white, 7 black; pixels written
// without white space between them, as the format allows, one pixel of them all). A binary one
// (P4) that ends early it refuses itself.
std::string plainPbmGap(std::string_view text, const QSize& size)
{
    // Past the width and the height after the magic number.
    std::size_t at = 2;
    for (int number = 0; number < 2; ++number)
        at = skipDigits(text, skipSpace(text, at));
    const int64_t width = size.width();
    for (int64_t i = 0; i < width * size.height(); ++i) {
        const std::size_t from = skipSpace(text, at);
        at = skipDigits(text, from);
        const std::string_view digits = text.substr(from, at - from);
        if (digits == "0" || digits == "1")
            continue;
        const std::string pixel
            = "pixel " + std::to_string(i % width + 1) + " of its row " + std::to_string(i / width + 1);
        if (from >= text.size())
            return truncated("PBM", "it ends before " + pixel);
        if (digits.empty())
            return "the PBM file is damaged: " + pixel + " is not a number";
        if (digits.find_first_not_of("01") == std::string_view::npos)
            return "the PBM file gives pixels without white space between them (\"" + std::string(digits) + "\" from "
                + pixel + " on), which Qt's reader takes for one pixel";
        return "the PBM file is damaged: " + pixel + " is " + std::string(digits) + ", not 0 or 1";
    }
    return {};
}

} // namespace

std::string IncompleteImage(const QString& path, const QByteArray& format, const QSize& imageSize)
{
    const QByteArray f = format.toLower();
    if (f != "gif" && f != "xbm" && f != "xpm" && f != "pbm")
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot be read again to check it: " + file.errorString().toStdString();
    if (f == "xbm")
        return xbmGap(file.readAll(), imageSize);
    if (f == "pbm" && file.peek(2) != "P1")
        return {};
    const qint64 size = file.size();
    const uchar* data = file.map(0, size);
    QByteArray all;
    if (data == nullptr) {
        all = file.readAll();
        if (all.size() != size)
            return "cannot be read again to check it: " + file.errorString().toStdString();
        data = reinterpret_cast<const uchar*>(all.constData());
    }
    const std::string_view text(reinterpret_cast<const char*>(data), std::size_t(size));
    if (f == "xpm")
        return XpmPixelsProblem(text, imageSize);
    if (f == "pbm")
        return plainPbmGap(text, imageSize);
    return ReadGifLayout(data, size).gap;
}

} // namespace Vemar::Demo
