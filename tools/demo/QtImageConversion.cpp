/*
 * Turns a QImage into a DemoImage with one plane per channel, and collects the messages Qt logs
 * meanwhile. FromQImage brings the pixels into one of a few layouts, gray, 32-bit or 64-bit, and
 * splits them into planes; 1-bit images are widened first and sent through it again.
 * CapturedMessages is independent of that: while one exists, Qt's message handler appends each
 * message to the innermost instance, found through a global pointer under a mutex.
 */
#include "QtImageConversion.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace Vemar::Demo {

namespace {

// Qt's handler is process-wide and any thread may log (the colour engine on the demo's conversion
// threads): the innermost capture takes every message, under one lock.
std::mutex g_captureMutex;
// Null while nothing is captured; read and changed only with g_captureMutex held.
CapturedMessages* g_capture = nullptr;

bool sixteenBits(QImage::Format f)
{
    return f == QImage::Format_Grayscale16 || f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64
        || f == QImage::Format_RGBA64_Premultiplied;
}

bool grayFormat(QImage::Format f)
{
    return f == QImage::Format_Grayscale8 || f == QImage::Format_Grayscale16;
}

void allocate(DemoImage& out, int32_t colours, bool alpha)
{
    // planeBytes has only out to go by, so FromQImage fills in width, height and bits before the
    // planes are made.
    out.planes.assign(std::size_t(colours), std::vector<uint8_t>(out.planeBytes()));
    if (alpha)
        out.alpha.resize(out.planeBytes());
}

std::array<uint16_t, 4> channelsOf(QRgb p)
{
    // Widened but not scaled: 200 stays 200, and put<uint8_t> narrows it again without loss.
    return {uint16_t(qRed(p)), uint16_t(qGreen(p)), uint16_t(qBlue(p)), uint16_t(qAlpha(p))};
}

std::array<uint16_t, 4> channelsOf(QRgba64 p)
{
    return {p.red(), p.green(), p.blue(), p.alpha()};
}

template <typename Sample> void put(std::vector<uint8_t>& plane, std::size_t i, uint16_t v)
{
    // i counts samples, not bytes: 16-bit sample 10 lies at byte 20, in the machine's byte order.
    const Sample sample = Sample(v);
    std::memcpy(&plane[i * sizeof(Sample)], &sample, sizeof sample);
}

// One plane of gray, its rows as they lie (Grayscale8 or Grayscale16).
void takeGray(const QImage& gray, DemoImage& out)
{
    allocate(out, 1, false);
    // QImage pads its scan lines to 4 bytes, the planes have no padding: an 8-bit row 5 pixels
    // wide takes 8 bytes there and 5 here. Hence a copy per row instead of one for the whole
    // image.
    const std::size_t rowBytes = std::size_t(out.width) * std::size_t(out.bits / 8);
    for (int32_t y = 0; y < out.height; ++y)
        std::memcpy(&out.planes[0][std::size_t(y) * rowBytes], gray.constScanLine(y), rowBytes);
}

// From 8-bit RGB32 or ARGB32 (not premultiplied) pixels, or from 16-bit RGBA64 or RGBX64 ones.
template <typename Pixel, typename Sample> void takeChannels(const QImage& image, bool alpha, DemoImage& out)
{
    allocate(out, 3, alpha);
    for (int32_t y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const Pixel*>(image.constScanLine(y));
        const std::size_t start = std::size_t(y) * std::size_t(out.width);
        for (int32_t x = 0; x < out.width; ++x) {
            const std::array<uint16_t, 4> c = channelsOf(row[x]);
            const std::size_t i = start + std::size_t(x);
            for (int32_t k = 0; k < 3; ++k)
                put<Sample>(out.planes[std::size_t(k)], i, c[std::size_t(k)]);
            if (alpha)
                put<Sample>(out.alpha, i, c[3]);
        }
    }
}

QImage inFormat(const QImage& image, std::initializer_list<QImage::Format> kept, QImage::Format otherwise)
{
    // An image already in a kept layout is passed on as it is. Converting the others also turns
    // premultiplied colours into straight ones, which takeChannels expects.
    for (QImage::Format f : kept)
        if (image.format() == f)
            return image;
    return image.convertToFormat(otherwise);
}

// A 1-bit image (a PBM, a 1-bit BMP): said as what it is, two grays filtered as 8-bit gray and
// any other two colours as RGB.
DemoImage fromOneBit(const QImage& image, const std::string& formatName)
{
    const QVector<QRgb> table = image.colorTable();
    // A gray that is not opaque does not count as gray, since Grayscale8 could not carry its
    // alpha.
    const bool gray = std::all_of(table.begin(), table.end(),
        [](QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qAlpha(c) == 255; });
    const bool alpha = image.hasAlphaChannel();
    QImage::Format wide = gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    std::string conversion = gray ? "1-bit gray widened to 8 bits" : "palette expanded to RGB";
    if (!gray && alpha) {
        wide = QImage::Format_ARGB32;
        conversion += " with alpha";
    }
    // The widened image is no longer Mono, so FromQImage does not come back here. Its format text
    // describes the 8-bit copy and is replaced by one for the source.
    DemoImage out = FromQImage(image.convertToFormat(wide), formatName);
    out.format = formatName + (gray ? ", gray, 1 bit a sample" : ", palette, 1 bit an index");
    out.conversions.insert(out.conversions.begin(), conversion);
    return out;
}

} // namespace

DemoImage FromQImage(const QImage& image, const std::string& formatName)
{
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
        return fromOneBit(image, formatName);
    DemoImage out;
    out.width = image.width();
    out.height = image.height();
    const bool gray = grayFormat(image.format());
    // Taken from the source's format: an opaque image converted to ARGB32 still gets no alpha
    // plane.
    const bool alpha = image.hasAlphaChannel();
    out.model = gray ? ColourModel::Gray : ColourModel::RGB;
    out.bits = sixteenBits(image.format()) ? 16 : 8;
    out.format = formatName + ", " + (gray ? "gray" : "RGB") + (alpha ? " with alpha" : "") + ", "
        + std::to_string(out.bits) + " bits a sample";
    if (image.format() == QImage::Format_Indexed8)
        out.conversions.push_back("palette expanded to RGB");
    if (gray)
        takeGray(image, out);
    else if (out.bits == 16)
        takeChannels<QRgba64, uint16_t>(
            inFormat(image, {QImage::Format_RGBA64, QImage::Format_RGBX64}, QImage::Format_RGBA64), alpha, out);
    else
        takeChannels<QRgb, uint8_t>(
            inFormat(image, {QImage::Format_RGB32, QImage::Format_ARGB32}, QImage::Format_ARGB32), alpha, out);
    return out;
}

CapturedMessages::CapturedMessages()
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    outer_ = g_capture;
    g_capture = this;
    previous_ = qInstallMessageHandler(&CapturedMessages::handler);
}

// Captures must end in the reverse order of their making. With B made inside A, B's end hands the
// messages back to A; if A went first, B would later restore a pointer to the destroyed A.
CapturedMessages::~CapturedMessages()
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    qInstallMessageHandler(previous_);
    g_capture = outer_;
}

std::vector<std::string> CapturedMessages::lines() const
{
    // Returns a copy made under the lock, as another thread may be appending a line.
    std::lock_guard<std::mutex> lock(g_captureMutex);
    return lines_;
}

void CapturedMessages::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    // A thread may have entered the handler just before the last capture ended and get the lock
    // after it; its message is dropped.
    if (g_capture != nullptr)
        g_capture->lines_.push_back(message.toStdString());
}

} // namespace Vemar::Demo
