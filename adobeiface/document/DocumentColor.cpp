/*
 * Converts a colour's first three values, read as red, green and blue, to 16-bit RGB or to one
 * 8-bit pixel of a chosen model. Inputs are clamped to 0..1 by unit, and byteOf clamps and rounds
 * the 8-bit results. The colour's own model, fourth value and fifth word are not consulted.
 */
#include "adobeiface/document/DocumentColor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vemar::AdobeIFace::Stub {
namespace {

float unit(float value)
{
    // Negated so that NaN, which fails every comparison, also gives 0.
    if (!(value > 0.0f))
        return 0.0f;
    return std::min(value, 1.0f);
}

uint8_t byteOf(double fraction)
{
    if (!(fraction > 0.0))
        return 0;
    return static_cast<uint8_t>(std::lround(std::min(fraction, 1.0) * 255.0));
}

double linear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double labCurve(double t)
{
    // Both branches meet at 216/24389 with the value 6/29, so the curve has no step.
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

} // namespace

void ColorToRGB16(const DocumentColor& colour, uint16_t out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint16_t>(std::lround(unit(colour.values[i]) * 65535.0f));
}

void ColorToModel8(const DocumentColor& colour, DataStorage::ColorModel model, uint8_t out[4])
{
    std::memset(out, 0, 4);
    const double r = unit(colour.values[0]);
    const double g = unit(colour.values[1]);
    const double b = unit(colour.values[2]);
    switch (model) {
    case DataStorage::ColorModel_Gray:
        out[0] = byteOf(0.299 * r + 0.587 * g + 0.114 * b);
        out[1] = 255;
        break;
    case DataStorage::ColorModel_RGB:
        out[0] = byteOf(r);
        out[1] = byteOf(g);
        out[2] = byteOf(b);
        out[3] = 255;
        break;
    case DataStorage::ColorModel_CMYK: {
        // For (0.5, 0.25, 0) k is 0.5 and the inks are 0, 0.5 and 1, giving the bytes 0, 128, 255,
        // 128.
        const double k = 1.0 - std::max({r, g, b});
        const double rest = 1.0 - k;
        out[3] = byteOf(k);
        // Black has rest 0: the division is skipped and the pixel is black ink alone.
        if (rest > 0.0) {
            out[0] = byteOf((1.0 - r - k) / rest);
            out[1] = byteOf((1.0 - g - k) / rest);
            out[2] = byteOf((1.0 - b - k) / rest);
        }
        break;
    }
    case DataStorage::ColorModel_Lab: {
        const double lr = linear(r), lg = linear(g), lb = linear(b);
        const double x = (0.4124 * lr + 0.3576 * lg + 0.1805 * lb) / 0.95047;
        const double y = 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
        const double z = (0.0193 * lr + 0.1192 * lg + 0.9505 * lb) / 1.08883;
        const double fx = labCurve(x), fy = labCurve(y), fz = labCurve(z);
        out[0] = byteOf((116.0 * fy - 16.0) / 100.0);
        // The a and b axes are stored offset by 128, so a neutral grey gives 128 in both.
        out[1] = byteOf((500.0 * (fx - fy) + 128.0) / 255.0);
        out[2] = byteOf((200.0 * (fy - fz) + 128.0) / 255.0);
        out[3] = 255;
        break;
    }
    default:
        break;
    }
}

} // namespace Vemar::AdobeIFace::Stub
