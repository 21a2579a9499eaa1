#include "QtImageConversion.h"

#include <cstring>

namespace Vemar::Demo {

namespace {

thread_local CapturedMessages* g_capture = nullptr;

bool sixteenBits(QImage::Format f)
{
    return f == QImage::Format_Grayscale16 || f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64
        || f == QImage::Format_RGBA64_Premultiplied;
}

bool grayFormat(QImage::Format f)
{
    return f == QImage::Format_Grayscale8 || f == QImage::Format_Grayscale16;
}

std::string pngKind(const PngHeader& png)
{
    switch (png.colourType) {
    case 0:
        return "gray";
    case 2:
        return "RGB";
    case 3:
        return "palette";
    case 4:
        return "gray with alpha";
    case 6:
        return "RGB with alpha";
    default:
        return "unknown kind";
    }
}

void allocate(DemoImage& out, int32_t colours, bool alpha)
{
    out.planes.assign(std::size_t(colours), std::vector<uint8_t>(out.planeBytes()));
    if (alpha)
        out.alpha.resize(out.planeBytes());
}

void put16(std::vector<uint8_t>& plane, std::size_t i, uint16_t v)
{
    std::memcpy(&plane[2 * i], &v, 2);
}

// One plane of gray, its rows as they lie (Grayscale8 or Grayscale16).
void takeGray(const QImage& gray, DemoImage& out)
{
    allocate(out, 1, false);
    const std::size_t rowBytes = std::size_t(out.width) * std::size_t(out.bits / 8);
    for (int32_t y = 0; y < out.height; ++y)
        std::memcpy(&out.planes[0][std::size_t(y) * rowBytes], gray.constScanLine(y), rowBytes);
}

// From 8-bit RGB32 or ARGB32 (not premultiplied) pixels: gray takes the red of pixels whose three
// channels are equal.
void take8(const QImage& argb, int32_t colours, bool alpha, DemoImage& out)
{
    allocate(out, colours, alpha);
    for (int32_t y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        const std::size_t start = std::size_t(y) * std::size_t(out.width);
        for (int32_t x = 0; x < out.width; ++x) {
            const QRgb p = row[x];
            const std::size_t i = start + std::size_t(x);
            out.planes[0][i] = uint8_t(qRed(p));
            if (colours == 3) {
                out.planes[1][i] = uint8_t(qGreen(p));
                out.planes[2][i] = uint8_t(qBlue(p));
            }
            if (alpha)
                out.alpha[i] = uint8_t(qAlpha(p));
        }
    }
}

// The same from 16-bit RGBA64 or RGBX64 pixels.
void take16(const QImage& rgba, int32_t colours, bool alpha, DemoImage& out)
{
    allocate(out, colours, alpha);
    for (int32_t y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const QRgba64*>(rgba.constScanLine(y));
        const std::size_t start = std::size_t(y) * std::size_t(out.width);
        for (int32_t x = 0; x < out.width; ++x) {
            const QRgba64 p = row[x];
            const std::size_t i = start + std::size_t(x);
            put16(out.planes[0], i, p.red());
            if (colours == 3) {
                put16(out.planes[1], i, p.green());
                put16(out.planes[2], i, p.blue());
            }
            if (alpha)
                put16(out.alpha, i, p.alpha());
        }
    }
}

QImage inFormat(const QImage& image, std::initializer_list<QImage::Format> kept, QImage::Format otherwise)
{
    for (QImage::Format f : kept)
        if (image.format() == f)
            return image;
    return image.convertToFormat(otherwise);
}

} // namespace

DemoImage FromQImage(const QImage& image, const std::string& formatName, const PngHeader& png)
{
    DemoImage out;
    out.width = image.width();
    out.height = image.height();
    const bool gray = png.valid ? png.gray() : grayFormat(image.format());
    const bool alpha = image.hasAlphaChannel();
    out.model = gray ? ColourModel::Gray : ColourModel::RGB;
    out.bits = (png.valid ? png.bitDepth == 16 : sixteenBits(image.format())) ? 16 : 8;
    if (png.valid) {
        out.format = "PNG, " + pngKind(png) + ", " + std::to_string(png.bitDepth)
            + (png.colourType == 3 ? " bits an index" : " bits a sample");
        out.iccProfile = png.iccProfile;
        out.srgb = png.srgb;
        if (png.colourType == 3)
            out.conversions.push_back(std::string("palette expanded to RGB") + (alpha ? " with alpha" : ""));
        else if (png.bitDepth < 8)
            out.conversions.push_back(std::to_string(png.bitDepth) + "-bit gray widened to 8 bits");
        if (png.transparentColour && png.colourType != 3)
            out.conversions.push_back("the transparent colour (tRNS) made an alpha channel");
    } else {
        out.format = formatName + ", " + (gray ? "gray" : "RGB") + (alpha ? " with alpha" : "") + ", "
            + std::to_string(out.bits) + " bits a sample";
        if (image.format() == QImage::Format_Indexed8)
            out.conversions.push_back(std::string("palette expanded to ") + (gray ? "gray" : "RGB"));
    }
    const int32_t colours = gray ? 1 : 3;
    if (gray && !alpha && out.bits == 16)
        takeGray(inFormat(image, {QImage::Format_Grayscale16}, QImage::Format_Grayscale16), out);
    else if (gray && !alpha)
        takeGray(inFormat(image, {QImage::Format_Grayscale8}, QImage::Format_Grayscale8), out);
    else if (out.bits == 16)
        take16(inFormat(image, {QImage::Format_RGBA64, QImage::Format_RGBX64}, QImage::Format_RGBA64), colours, alpha,
            out);
    else // Qt has no gray-with-alpha format: such files arrive as ARGB with three equal channels.
        take8(
            inFormat(image, {QImage::Format_RGB32, QImage::Format_ARGB32}, QImage::Format_ARGB32), colours, alpha, out);
    return out;
}

CapturedMessages::CapturedMessages()
    : outer_(g_capture)
{
    g_capture = this;
    previous_ = qInstallMessageHandler(&CapturedMessages::handler);
}

CapturedMessages::~CapturedMessages()
{
    qInstallMessageHandler(previous_);
    g_capture = outer_;
}

void CapturedMessages::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (g_capture != nullptr)
        g_capture->lines_.push_back(message.toStdString());
}

} // namespace Vemar::Demo
