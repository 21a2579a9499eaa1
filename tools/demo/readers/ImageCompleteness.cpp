#include "tools/demo/readers/ImageCompleteness.h"

#include "tools/demo/readers/GifLayout.h"

#include <QFile>

#include <cstdint>

namespace Vemar::Demo {

namespace {

std::string truncated(const char* format, const std::string& what)
{
    return std::string("the ") + format + " file is truncated: " + what;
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
        return ReadGifLayout(bytes, all.size()).gap;
    }
    return ReadGifLayout(data, size).gap;
}

} // namespace Vemar::Demo
