/*
 * Checks a BMP file from the outside in, then picks who decodes it. ReadBmp loads the bytes,
 * parses the headers, tests the claimed sides and the extent of the pixels, and stops at the first
 * error. Only then does it choose: matching RLE codes go to readRle, masks that need widening to
 * readBitfields, and the rest is handed back with leftToQt set. The decoders rely on that order,
 * for they form pointers from pixelsAt and row sizes without testing them again.
 */
#include "tools/demo/readers/BmpReader.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/readers/BitfieldPixels.h"
#include "tools/demo/readers/BmpHeader.h"
#include "tools/demo/readers/BmpRle.h"
#include "tools/demo/readers/FileBytes.h"

namespace Vemar::Demo {

namespace {

// The code and the depth must agree, because WalkRle takes a code's values as whole bytes or as
// nibbles by the depth alone.
bool isRle(const DibHeader& dib)
{
    return (dib.compression == BmpRle8 && dib.bitCount == 8) || (dib.compression == BmpRle4 && dib.bitCount == 4);
}

// The pixels of an uncompressed bitmap fill rows of whole 32-bit words from pixelsAt on; a
// compressed one says their size in imageSize.
std::string truncation(const BmpHeader& header, int64_t size)
{
    const DibHeader& dib = header.dib;
    const bool rows
        = dib.compression == BmpRgb || dib.compression == BmpBitfields || dib.compression == BmpAlphaBitfields;
    // For example, 10 pixels of 24 bits take 240 bits, so 8 words or 32 bytes a row; 10 such rows
    // from byte 54 need 374 bytes. An RLE bitmap that leaves its size out needs only pixelsAt to
    // lie within the file, and the walk finds out the rest.
    const int64_t needed = header.pixelsAt + (rows ? dib.rowBytes() * dib.height : dib.imageSize);
    if (size >= needed)
        return {};
    return "the BMP file is truncated: its pixels end at byte " + std::to_string(needed) + ", the file after "
        + std::to_string(size) + " bytes";
}

std::string rleProblem(const DibHeader& dib, const RleWalk& walk)
{
    const std::string codes = std::string("its ") + (dib.bitCount == 8 ? "RLE8" : "RLE4") + " codes ";
    if (walk.pixelsSet == 0)
        return "the BMP file is damaged: " + codes + "set no pixel of the " + std::to_string(dib.width) + " x "
            + std::to_string(dib.height) + " it claims";
    // An end code before the last row means that the codes themselves stop short; without one, the
    // bytes ran out first.
    if (!walk.whole)
        return std::string("the BMP file is ") + (walk.endCode ? "damaged: " : "truncated: ") + codes + "describe "
            + std::to_string(walk.rowsReached) + " of the " + std::to_string(dib.height) + " rows it claims";
    return {};
}

// The codes are walked twice: once to know that they describe the image, before its memory is set
// aside, and once to decode. The pixels they skip are transparent.
std::optional<DemoImage> readRle(
    const FileBytes& file, const BmpHeader& header, const ProgressFn& progress, std::string& error)
{
    const DibHeader& dib = header.dib;
    const uint8_t* codes = file.data() + header.pixelsAt;
    // The codes run for imageSize bytes, or to the end of the file when that is 0. Since
    // truncation() passed, neither reaches past the file.
    const int64_t size = (dib.imageSize > 0 ? header.pixelsAt + dib.imageSize : file.size()) - header.pixelsAt;
    // This first walk has a callback that does nothing; only its counts matter.
    const RleWalk walk = WalkRle(codes, size, dib.bitCount, dib.width, dib.height, [](int64_t, int64_t, uint8_t) {});
    error = rleProblem(dib, walk);
    std::vector<std::array<uint8_t, 3>> palette;
    if (error.empty() && !ReadPalette(file.data(), file.size(), 14, dib, palette))
        error = "the BMP file is truncated: it ends inside its palette";
    if (!error.empty())
        return std::nullopt;
    DemoImage image;
    image.width = int32_t(dib.width);
    image.height = int32_t(dib.height);
    const std::size_t width = std::size_t(dib.width);
    // The walk moves only forward along a row and down the rows, so no pixel is set twice and the
    // difference is exact: 4 x 2 with 6 set leaves 2. One skipped pixel is enough to give the
    // image an alpha channel.
    const int64_t skipped = dib.width * dib.height - walk.pixelsSet;
    // The pixels go into the tiles band by band as the codes reach them, from the row stored
    // first; the ones they skip stay zero, transparent.
    bool room = GrowPlanes(image, skipped > 0, dib.topDown ? 1 : image.height);
    // Indexes run from 0 to 255, so -1 means that none was out of range. The callback cannot end
    // the walk; it notes the index, drops the pixel, and the error is raised after the walk.
    int64_t outside = -1; // an index the palette lacks
    WalkRle(codes, size, dib.bitCount, dib.width, dib.height, [&](int64_t row, int64_t x, uint8_t index) {
        if (index >= palette.size()) {
            outside = index;
            return;
        }
        const int64_t y = dib.topDown ? row : dib.height - 1 - row;
        // Once room is false the && keeps GrowPlanes from being called again, and the remaining
        // pixels are passed over.
        room = room && GrowPlanes(image, skipped > 0, int32_t(y + 1));
        if (!room)
            return;
        const uint8_t pixel[4] = {palette[index][0], palette[index][1], palette[index][2], 255};
        PutPixels(image, pixel, 1, std::size_t(y) * width + std::size_t(x), 1);
        // Reported at a row's first pixel only; a row whose first pixel is skipped reports
        // nothing.
        if (progress && x == 0)
            progress(row + 1, dib.height);
    });
    // Lack of memory is reported ahead of a bad index, and FinishPlanes is not called when growing
    // had already failed.
    if (!room || !FinishPlanes(image)) {
        error = WhyNoRoom(image);
        return std::nullopt;
    }
    if (outside >= 0) {
        error = "the BMP file is damaged: its pixels use colour " + std::to_string(outside) + " of a palette of "
            + std::to_string(palette.size());
        return std::nullopt;
    }
    const std::string name = dib.bitCount == 8 ? "RLE8" : "RLE4";
    image.format = "BMP, palette, " + std::to_string(dib.bitCount) + " bits an index, " + name;
    image.conversions.push_back(skipped > 0 ? "palette expanded to RGB with alpha" : "palette expanded to RGB");
    if (skipped > 0)
        image.conversions.push_back(
            "the " + std::to_string(skipped) + " pixels that its " + name + " codes skip are made transparent");
    if (walk.pixelsPastRowEnds > 0)
        image.conversions.push_back("the " + std::to_string(walk.pixelsPastRowEnds) + " pixels that its " + name
            + " codes put past the ends of their rows are left out");
    // Windows reads a compressed bitmap from the bottom up only; its rows go as the height says.
    if (dib.topDown)
        image.conversions.push_back("its " + name
            + " rows are stored from the top down, which the format allows only for uncompressed bitmaps; they are "
              "read so, as its height says");
    return image;
}

std::optional<DemoImage> readBitfields(
    const FileBytes& file, const BmpHeader& header, const ProgressFn& progress, std::string& error)
{
    const DibHeader& dib = header.dib;
    const BitfieldLayout layout{dib.width, dib.height, dib.topDown, dib.bitCount, dib.masks, dib.rowBytes()};
    // DecodeBitfields does not know the file's size; truncation() has already shown that rowBytes
    // times height bytes follow pixelsAt.
    std::optional<DemoImage> image = DecodeBitfields(file.data() + header.pixelsAt, layout, progress, error);
    if (!image)
        return std::nullopt;
    const std::string kind = image->hasAlpha() ? "RGB with alpha" : "RGB";
    const std::string fields = FieldWidths(dib.masks);
    image->format = "BMP, " + kind + ", " + std::to_string(dib.bitCount) + " bits a pixel (" + fields + ")";
    image->conversions.push_back(fields + " bits of "
        + (image->hasAlpha() ? "red, green, blue and alpha" : "red, green and blue") + " widened to "
        + std::to_string(image->bits) + " bits a sample, full scale to full scale");
    return image;
}

} // namespace

std::optional<DemoImage> ReadBmp(const QString& path, const ProgressFn& progress, std::string& error, bool& leftToQt)
{
    // Set to true only at the very end, so an empty result with it false means that error holds
    // the reason.
    leftToQt = false;
    const FileBytes file(path, error);
    if (file.data() == nullptr)
        return std::nullopt;
    BmpHeader header;
    error = ReadBmpHeader(file.data(), file.size(), header);
    const DibHeader& dib = header.dib;
    if (error.empty())
        error = SizeProblem("BMP", dib.width, dib.height);
    // Comes after SizeProblem, since it multiplies the sides the header claims.
    if (error.empty())
        error = truncation(header, file.size());
    if (!error.empty())
        return std::nullopt;
    if (isRle(dib))
        return readRle(file, header, progress, error);
    const bool masked = (dib.bitCount == 16 || dib.bitCount == 32)
        && (dib.compression == BmpRgb || dib.compression == BmpBitfields || dib.compression == BmpAlphaBitfields);
    // Uncompressed 16-bit pixels have 5-bit fields (largest 31) and are read here; uncompressed
    // 32-bit ones have three byte fields and go to Qt. BmpAlphaBitfields is read here whatever its
    // widths.
    if (masked && (dib.compression == BmpAlphaBitfields || !EveryFieldIsAByte(dib.masks)))
        return readBitfields(file, header, progress, error);
    leftToQt = true;
    return std::nullopt;
}

} // namespace Vemar::Demo
