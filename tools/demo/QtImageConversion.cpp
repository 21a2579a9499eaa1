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

// The planes of a converted image: channels samples of sampleBytes each a pixel, taking the first
// `keep` of them as colour and, when alpha, the last one as alpha.
void splitPlanes(const QImage& image, int32_t channels, int32_t sampleBytes, int32_t keep, bool alpha, DemoImage& out)
{
    out.planes.assign(std::size_t(keep), std::vector<uint8_t>(out.planeBytes()));
    if (alpha)
        out.alpha.resize(out.planeBytes());
    const std::size_t width = std::size_t(out.width);
    for (int32_t y = 0; y < out.height; ++y) {
        const uchar* row = image.constScanLine(y);
        const std::size_t start = std::size_t(y) * width * std::size_t(sampleBytes);
        for (std::size_t x = 0; x < width; ++x) {
            const uchar* pixel = row + x * std::size_t(channels * sampleBytes);
            for (int32_t c = 0; c < keep; ++c)
                std::memcpy(&out.planes[std::size_t(c)][start + x * std::size_t(sampleBytes)],
                    pixel + c * sampleBytes, std::size_t(sampleBytes));
            if (alpha)
                std::memcpy(&out.alpha[start + x * std::size_t(sampleBytes)], pixel + (channels - 1) * sampleBytes,
                    std::size_t(sampleBytes));
        }
    }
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
    const int32_t sampleBytes = out.bits / 8;
    if (gray && !alpha) {
        splitPlanes(image.convertToFormat(out.bits == 16 ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8), 1,
            sampleBytes, 1, false, out);
    } else if (!alpha && out.bits == 8) {
        splitPlanes(image.convertToFormat(QImage::Format_RGB888), 3, 1, 3, false, out);
    } else {
        // Qt has no gray-with-alpha format: such files arrive as RGBA with three equal channels.
        const QImage rgba = image.convertToFormat(out.bits == 16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
        splitPlanes(rgba, 4, sampleBytes, gray ? 1 : 3, alpha, out);
    }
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
