#include "tools/demo/readers/PngCarriedChunks.h"

#include "tools/demo/readers/ImageOrientation.h"

#include <string>

namespace Vemar::Demo {

namespace {

// sBIT for the image's channels, or why it is left out.
std::string significantBits(
    const QByteArray& body, int colourType, int depth, const DemoImage& image, QByteArray& fitted)
{
    static const int kValues[7] = {1, 0, 3, 3, 2, 0, 4};
    const int values = colourType >= 0 && colourType < 7 ? kValues[colourType] : 0;
    const int largest = colourType == 3 ? 8 : depth;
    bool sound = values > 0 && body.size() == values;
    for (int i = 0; sound && i < values; ++i)
        sound = uint8_t(body[i]) >= 1 && uint8_t(body[i]) <= largest;
    if (!sound)
        return "its sBIT chunk is damaged and left out of the result";
    const int colours = colourType & 2 ? 3 : 1;
    fitted = body.left(colours);
    for (int i = 0; i < colours; ++i)
        if (image.bits == 16 && uint8_t(body[i]) < 16)
            return "its sBIT chunk (" + std::to_string(uint8_t(body[i]))
                + " significant bits of 16) is left out of the result: the filter gives 16-bit samples back "
                  "within 2 levels, not their significant bits as they were";
    if (image.hasAlpha())
        fitted += colourType & 4 ? body.right(1) : QByteArray(1, char(image.bits));
    return {};
}

// An eXIf chunk of the orientation alone: a TIFF block in Motorola order whose one directory
// holds one SHORT.
QByteArray orientationBlock(int orientation)
{
    const char block[]
        = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, char(orientation), 0, 0, 0, 0, 0, 0};
    return QByteArray(block, sizeof block);
}

// A PNG keyword, as an iCCP chunk names its profile: 1 to 79 printable Latin-1 characters,
// without a space at either end or two in a row.
bool isKeyword(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 79 || name.startsWith(' ') || name.endsWith(' ') || name.contains("  "))
        return false;
    for (const char c : name)
        if ((uint8_t(c) < 32 || uint8_t(c) > 126) && uint8_t(c) < 161)
            return false;
    return true;
}

// The colour chunks' own words: the sRGB chunk's rendering intent and the profile's name.
void carryColourWords(const PngHeader& header, DemoImage& image)
{
    if (header.srgb && header.srgbIntent >= 0)
        image.srgbIntent = header.srgbIntent;
    else if (header.srgb)
        image.conversions.push_back(
            "its sRGB chunk's rendering intent is damaged; the result's sRGB chunk says perceptual (0)");
    if (isKeyword(header.iccName))
        image.iccProfileName = header.iccName;
    else if (header.iccChunk && !header.iccProfile.isEmpty())
        image.conversions.push_back(
            "its iCCP chunk's profile name is not a PNG keyword; the result names the profile \"ICC profile\"");
}

} // namespace

void CarryPngChunks(const PngHeader& header, int colourType, int depth, DemoImage& image)
{
    if (header.significantBits) {
        QByteArray fitted;
        const std::string leftOut = significantBits(*header.significantBits, colourType, depth, image, fitted);
        if (leftOut.empty())
            image.pngChunks.emplace_back("sBIT", fitted);
        else
            image.conversions.push_back(leftOut);
    }
    const auto carry = [&](const char* type, const std::optional<QByteArray>& body, int size) {
        if (!body)
            return;
        const bool zero = body->count('\0') == body->size();
        if (body->size() == size && !zero)
            image.pngChunks.emplace_back(type, *body);
        else
            image.conversions.push_back(std::string("its ") + type + " chunk is damaged and left out of the result");
    };
    carry("gAMA", header.gamma, 4);
    carry("cHRM", header.chromaticities, 32);
    if (!OrientationText(header.exifOrientation).empty()) {
        image.pngChunks.emplace_back("eXIf", orientationBlock(header.exifOrientation));
        image.conversions.push_back("its EXIF orientation " + std::to_string(header.exifOrientation)
            + " goes into the result as an eXIf chunk, the pixels left as stored, so that every viewer turns both "
              "alike; its other EXIF data is left out");
    } else if (header.exifChunk) {
        image.conversions.push_back("its EXIF data (eXIf) is left out of the result");
    }
    if (header.exifAfterPixels) {
        const bool turns = !OrientationText(header.exifAfterOrientation).empty();
        image.conversions.push_back("its EXIF data (eXIf) after the pixels is left out of the result"
            + (turns ? ", its orientation " + std::to_string(header.exifAfterOrientation)
                        + " with it (the pixels stay as stored)"
                     : std::string()));
    }
    carryColourWords(header, image);
}

} // namespace Vemar::Demo
