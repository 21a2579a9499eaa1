#include "tools/demo/readers/QtImageConversion.h"

#include "tools/demo/image/DecodedPlanes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace Vemar::Demo {

namespace {

// Qt's handler is process-wide and any thread may log (the colour engine on the demo's conversion
// threads): the innermost capture takes every message, under one lock.
std::mutex g_captureMutex;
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

std::array<uint16_t, 4> channelsOf(QRgb p)
{
    return {uint16_t(qRed(p)), uint16_t(qGreen(p)), uint16_t(qBlue(p)), uint16_t(qAlpha(p))};
}

std::array<uint16_t, 4> channelsOf(QRgba64 p)
{
    return {p.red(), p.green(), p.blue(), p.alpha()};
}

// Every row of out into its tiles from the image's row rows names (the same row when it is
// empty): sample(line, x, k) gives channel k (the colours, then the alpha) of pixel x of a scan
// line. False when memory runs out.
template <typename Sample>
bool takeRows(const QImage& image, const std::vector<int32_t>& rows, int32_t colours, bool alpha, DemoImage& out,
    const Sample& sample)
{
    const int32_t channels = colours + (alpha ? 1 : 0);
    const bool sixteen = out.bits == 16;
    std::vector<uint8_t> row(std::size_t(out.width) * std::size_t(channels) * (sixteen ? 2 : 1));
    for (int32_t y = 0; y < out.height; ++y) {
        if (!GrowPlanes(out, alpha, y + 1))
            return false;
        const uchar* line = image.constScanLine(rows.empty() ? y : rows[std::size_t(y)]);
        uint8_t* to = row.data();
        for (int32_t x = 0; x < out.width; ++x) {
            for (int32_t k = 0; k < channels; ++k) {
                const uint16_t v = sample(line, x, k);
                // PutPixels takes 16-bit samples high byte first, as the files hold them.
                if (sixteen)
                    *to++ = uint8_t(v >> 8);
                *to++ = uint8_t(v);
            }
        }
        PutPixels(out, row.data(), std::size_t(out.width), std::size_t(y) * std::size_t(out.width), 1);
    }
    return FinishPlanes(out);
}

// One channel of gray, its rows as they lie (Grayscale8 or Grayscale16).
bool takeGray(const QImage& gray, const std::vector<int32_t>& rows, DemoImage& out)
{
    if (out.bits == 16)
        return takeRows(gray, rows, 1, false, out, [](const uchar* line, int32_t x, int32_t) {
            uint16_t v;
            std::memcpy(&v, line + 2 * std::size_t(x), 2);
            return v;
        });
    return takeRows(gray, rows, 1, false, out, [](const uchar* line, int32_t x, int32_t) { return uint16_t(line[x]); });
}

// From 8-bit RGB32 or ARGB32 (not premultiplied) pixels, or from 16-bit RGBA64 or RGBX64 ones.
template <typename Pixel>
bool takeChannels(const QImage& image, const std::vector<int32_t>& rows, bool alpha, DemoImage& out)
{
    return takeRows(image, rows, 3, alpha, out, [](const uchar* line, int32_t x, int32_t k) {
        Pixel pixel;
        std::memcpy(&pixel, line + std::size_t(x) * sizeof(Pixel), sizeof pixel);
        return channelsOf(pixel)[std::size_t(k)];
    });
}

QImage inFormat(const QImage& image, std::initializer_list<QImage::Format> kept, QImage::Format otherwise)
{
    for (QImage::Format f : kept)
        if (image.format() == f)
            return image;
    return image.convertToFormat(otherwise);
}

// A 1-bit image (a PBM, a 1-bit BMP): said as what it is, two grays filtered as 8-bit gray and
// any other two colours as RGB. Nothing, with the reason, when memory runs out.
std::optional<DemoImage> fromOneBit(const QImage& image, const std::string& formatName, std::string& error)
{
    const QVector<QRgb> table = image.colorTable();
    const bool gray = std::all_of(table.begin(), table.end(),
        [](QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qAlpha(c) == 255; });
    const bool alpha = image.hasAlphaChannel();
    QImage::Format wide = gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    std::string conversion = gray ? "1-bit gray widened to 8 bits" : "palette expanded to RGB";
    if (!gray && alpha) {
        wide = QImage::Format_ARGB32;
        conversion += " with alpha";
    }
    std::optional<DemoImage> out = FromQImage(image.convertToFormat(wide), formatName, error);
    if (!out)
        return std::nullopt;
    out->format = formatName + (gray ? ", gray, 1 bit a sample" : ", palette, 1 bit an index");
    out->conversions.insert(out->conversions.begin(), conversion);
    return out;
}

} // namespace

std::optional<DemoImage> FromQImage(
    const QImage& image, const std::string& formatName, std::string& error, const std::vector<int32_t>& rows)
{
    if (rows.empty() && (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB))
        return fromOneBit(image, formatName, error);
    DemoImage out;
    out.width = image.width();
    out.height = rows.empty() ? image.height() : int32_t(rows.size());
    const bool gray = grayFormat(image.format());
    const bool alpha = image.hasAlphaChannel();
    out.model = gray ? ColourModel::Gray : ColourModel::RGB;
    out.bits = sixteenBits(image.format()) ? 16 : 8;
    out.format = formatName + ", " + (gray ? "gray" : "RGB") + (alpha ? " with alpha" : "") + ", "
        + std::to_string(out.bits) + " bits a sample";
    if (image.format() == QImage::Format_Indexed8)
        out.conversions.push_back("palette expanded to RGB");
    const bool taken = gray ? takeGray(image, rows, out)
        : out.bits == 16
        ? takeChannels<QRgba64>(
            inFormat(image, {QImage::Format_RGBA64, QImage::Format_RGBX64}, QImage::Format_RGBA64), rows, alpha, out)
        : takeChannels<QRgb>(
            inFormat(image, {QImage::Format_RGB32, QImage::Format_ARGB32}, QImage::Format_ARGB32), rows, alpha, out);
    if (!taken) {
        error = WhyNoRoom(out);
        return std::nullopt;
    }
    return out;
}

CapturedMessages::CapturedMessages()
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    outer_ = g_capture;
    g_capture = this;
    previous_ = qInstallMessageHandler(&CapturedMessages::handler);
}

CapturedMessages::~CapturedMessages()
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    qInstallMessageHandler(previous_);
    g_capture = outer_;
}

std::vector<std::string> CapturedMessages::lines() const
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    return lines_;
}

void CapturedMessages::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    if (g_capture != nullptr)
        g_capture->lines_.push_back(message.toStdString());
}

} // namespace Vemar::Demo
