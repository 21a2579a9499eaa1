#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An image as the demo hands it to Tessaly's side and takes it back: its colour model, 8 or 16
// bits a sample, one plane of samples per colour channel (16-bit samples in the machine's order),
// the alpha plane when it has one, its embedded profile, and what the file was and what had to be
// changed to get here.

namespace Vemar::Demo {

enum class ColourModel
{
    Gray,
    RGB,
    CMYK, // ink amounts: 0 no ink, full scale full ink
};

struct DemoImage
{
    int32_t width = 0;
    int32_t height = 0;
    ColourModel model = ColourModel::RGB;
    int32_t bits = 8;
    std::vector<std::vector<uint8_t>> planes;
    std::vector<uint8_t> alpha; // empty when the image is opaque
    bool embeddedProfile = false; // the file carries a profile
    QByteArray iccProfile; // its bytes; empty when the file carries none or they cannot be unpacked
    bool srgb = false; // the file says sRGB without a profile of its own
    // Chunks of a PNG file besides the profile that say how to take its samples (sBIT, gAMA, cHRM)
    // or how to show them (an eXIf of the orientation alone), fitted to this image's channels,
    // type and body: a PNG result carries them as they stand.
    std::vector<std::pair<std::string, QByteArray>> pngChunks;
    std::string format; // what the file is, e.g. "PNG, gray with alpha, 16 bits a sample"
    std::vector<std::string> conversions; // what the demo changed to hand it on

    std::size_t pixels() const { return std::size_t(width) * std::size_t(height); }
    std::size_t planeBytes() const { return pixels() * std::size_t(bits / 8); }
};

int32_t ChannelsOf(ColourModel model);
const char* NameOf(ColourModel model);

} // namespace Vemar::Demo
