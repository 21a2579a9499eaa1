#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// What a PNG file's chunks before its pixels say: the colour space (iCCP, sRGB), how to take its
// samples (sBIT, gAMA, cHRM, as libpng takes them: the first of each, before the palette), its
// EXIF block (eXIf, and one after the pixels) and an animation (acTL, fcTL); libpng reads the kind
// of pixel itself. The profile is taken here as the file holds it, where libpng would check it and
// may drop it with a warning: the demo says itself what it does with a profile. The walk goes on
// over the rest of the chunks to IEND (skipping their data, adding up the pixels' compressed
// bytes), so that a file cut short is told apart from one the decoder cannot read, whose checksums
// and data libpng checks itself.

namespace Vemar::Demo {

struct PngHeader
{
    bool srgb = false;
    int srgbIntent = -1; // the sRGB chunk's rendering intent, -1 when its body is not one of 0..3
    int64_t compressedPixelBytes = 0; // the IDAT chunks' data, all together
    int64_t animationFrames = 0; // an animated PNG's frames (acTL); libpng reads the still alone
    bool stillIsFirstFrame = false; // an fcTL before the pixels: the still is the first frame
    bool iccChunk = false; // the file has an iCCP chunk
    std::optional<QByteArray> significantBits; // the sBIT chunk's body, when the file has one
    std::optional<QByteArray> gamma; // gAMA's
    std::optional<QByteArray> chromaticities; // cHRM's
    bool exifChunk = false; // the file has an eXIf chunk before its pixels
    int exifOrientation = 0; // its orientation, 0 for none
    bool exifAfterPixels = false; // an eXIf chunk stands after the pixels
    int exifAfterOrientation = 0; // its orientation
    QByteArray iccProfile; // decompressed; empty when it cannot be
    QByteArray iccName; // the name the iCCP chunk gives its profile
    std::string damage; // empty when the chunks run whole up to IEND; else what is wrong
};

PngHeader ReadPngHeader(const QString& path);
// The same of a PNG image that another file holds (an icon's): the size bytes at bytes, its damage
// told of subject ("the ICO file's PNG image"), its places counted from its start.
PngHeader ReadPngHeader(const uint8_t* bytes, int64_t size, const std::string& subject);

} // namespace Vemar::Demo
