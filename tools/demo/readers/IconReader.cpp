#include "tools/demo/readers/IconReader.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/image/TileRoom.h"
#include "tools/demo/readers/BitfieldPixels.h"
#include "tools/demo/readers/BmpHeader.h"
#include "tools/demo/readers/FileBytes.h"
#include "tools/demo/readers/PngReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace Vemar::Demo {

namespace {

struct Entry
{
    int64_t at = 0; // its bytes' place in the file
    int64_t size = 0;
    bool png = false;
    DibHeader dib; // of a bitmap; its height is that of the image, without the mask's rows
    int64_t width = 0;
    int64_t height = 0;
    int64_t bits = 0; // a pixel
};

uint32_t littleEndian(const uint8_t* at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | at[i];
    return v;
}

uint32_t bigEndian32(const uint8_t* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// An image's own header says its size: a PNG's IHDR, or a bitmap's info header, whose height
// counts the mask's rows too.
std::string readEntry(const uint8_t* bytes, const std::string& format, int64_t number, Entry& entry)
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    entry.png = entry.size >= 8 && std::equal(kPng, kPng + 8, bytes + entry.at);
    if (entry.png) {
        if (entry.size < 29)
            return "the " + format + " file is damaged: its image " + std::to_string(number)
                + " is a PNG without a header";
        static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        const uint8_t* ihdr = bytes + entry.at + 16;
        entry.width = bigEndian32(ihdr);
        entry.height = bigEndian32(ihdr + 4);
        entry.bits = int64_t(ihdr[8]) * (ihdr[9] < 7 ? kChannels[ihdr[9]] : 0);
        return {};
    }
    const std::string damage = ReadDibHeader(bytes + entry.at, entry.size, 0, format.c_str(), entry.dib);
    if (!damage.empty())
        return damage;
    entry.dib.height /= 2;
    entry.width = entry.dib.width;
    entry.height = entry.dib.height;
    entry.bits = entry.dib.bitCount;
    return {};
}

std::string readDirectory(const uint8_t* bytes, int64_t size, const std::string& format, std::vector<Entry>& entries)
{
    if (size < 6)
        return "the " + format + " file is truncated: it ends inside its header";
    const int64_t count = littleEndian(bytes + 4, 2);
    if (count == 0)
        return "the " + format + " file holds no image";
    if (6 + 16 * count > size)
        return "the " + format + " file is truncated: it ends inside its directory of " + std::to_string(count)
            + " images";
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* item = bytes + 6 + 16 * i;
        Entry entry;
        entry.size = littleEndian(item + 8, 4);
        entry.at = littleEndian(item + 12, 4);
        if (entry.at + entry.size > size)
            return "the " + format + " file is truncated: its image " + std::to_string(i + 1) + " runs to byte "
                + std::to_string(entry.at + entry.size) + ", the file ends after " + std::to_string(size) + " bytes";
        const std::string damage = readEntry(bytes, format, i + 1, entry);
        if (!damage.empty())
            return damage;
        entries.push_back(entry);
    }
    return {};
}

std::string sizeText(const Entry& entry)
{
    return std::to_string(entry.width) + " x " + std::to_string(entry.height);
}

// "only the largest of the ICO's 3 images, 48 x 48, is read; the other 2 (16 x 16, 32 x 32) are
// left out"
std::string leftOutNote(const std::vector<Entry>& entries, std::size_t chosen, const std::string& format)
{
    if (entries.size() < 2)
        return {};
    std::string others;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (i != chosen)
            others += (others.empty() ? "" : ", ") + sizeText(entries[i]);
    const bool two = entries.size() == 2;
    return "only the largest of the " + format + "'s " + std::to_string(entries.size()) + " images, "
        + sizeText(entries[chosen]) + ", is read; the other" + (two ? "" : " " + std::to_string(entries.size() - 1))
        + " (" + others + ") " + (two ? "is" : "are") + " left out";
}

// The index of pixel x in a row of bits-a-pixel indices (1, 4 or 8), the first pixel in the high
// bits.
uint8_t indexAt(const uint8_t* row, int64_t x, int32_t bits)
{
    const int64_t bit = x * bits;
    return uint8_t(row[bit / 8] >> (8 - bits - bit % 8) & ((1 << bits) - 1));
}

// The alpha of pixel x of a row of the mask of one bit a pixel after the colours (null: none): a
// set bit makes its pixel transparent.
uint8_t maskAlpha(const uint8_t* maskRow, int64_t x)
{
    return maskRow != nullptr && indexAt(maskRow, x, 1) ? 0 : 255;
}

// Pixels of a palette or of 24 bits (blue, green, red) into an RGB image with an alpha channel,
// opaque but where the mask says (mask null: nowhere), rows from the bottom up; false, with the
// reason, for an index the palette lacks or memory that runs out.
bool decodeColours(const uint8_t* pixels, const uint8_t* mask, const DibHeader& dib,
    const std::vector<std::array<uint8_t, 3>>& palette, DemoImage& image, std::string& error)
{
    image.width = int32_t(dib.width);
    image.height = int32_t(dib.height);
    const int64_t maskRow = (dib.width + 31) / 32 * 4;
    std::vector<uint8_t> samples(std::size_t(dib.width) * 4);
    for (int64_t r = 0; r < dib.height; ++r) {
        const uint8_t* row = pixels + r * dib.rowBytes();
        const int64_t y = dib.height - 1 - r;
        if (!GrowPlanes(image, true, int32_t(y + 1))) {
            error = WhyNoRoom(image);
            return false;
        }
        for (int64_t x = 0; x < dib.width; ++x) {
            const uint8_t index = dib.bitCount <= 8 ? indexAt(row, x, dib.bitCount) : 0;
            if (dib.bitCount <= 8 && index >= palette.size()) {
                error = "a pixel uses colour " + std::to_string(index) + " of a palette of "
                    + std::to_string(palette.size());
                return false;
            }
            const std::array<uint8_t, 3> colour = dib.bitCount <= 8
                ? palette[index]
                : std::array<uint8_t, 3>{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
            uint8_t* to = samples.data() + 4 * x;
            std::copy(colour.begin(), colour.end(), to);
            to[3] = maskAlpha(mask == nullptr ? nullptr : mask + r * maskRow, x);
        }
        PutPixels(image, samples.data(), std::size_t(dib.width), std::size_t(y) * std::size_t(dib.width), 1);
    }
    if (!FinishPlanes(image)) {
        error = WhyNoRoom(image);
        return false;
    }
    return true;
}

// The alpha channel of an image decoded without one, from the mask (null: opaque), made band by
// band of tile rows; false, with the reason, when memory runs out.
bool addMaskAlpha(const uint8_t* mask, const DibHeader& dib, DemoImage& image, std::string& error)
{
    using DataStorage::DataChannel;
    try {
        const auto type = image.bits == 16 ? DataStorage::ChannelType_u16 : DataStorage::ChannelType_u8;
        DataChannel::ptr_t alpha(new DataChannel(QSize(image.width, image.height), type));
        const uint16_t opaque = image.bits == 16 ? 65535 : 255;
        if (mask == nullptr) {
            alpha->fill(alpha->bounds(), &opaque);
            image.alpha = alpha;
            return true;
        }
        const int64_t maskRow = (dib.width + 31) / 32 * 4;
        const std::size_t bytes = std::size_t(alpha->elementSize());
        std::vector<uint8_t> band;
        for (int32_t top = 0; top < image.height; top += DataChannel::TileSide) {
            const int32_t bottom = std::min(top + DataChannel::TileSide, image.height);
            band.assign(std::size_t(image.width) * std::size_t(bottom - top) * bytes, 0);
            for (int32_t y = top; y < bottom; ++y)
                for (int64_t x = 0; x < dib.width; ++x)
                    if (maskAlpha(mask + (dib.height - 1 - y) * maskRow, x) != 0)
                        std::memcpy(&band[(std::size_t(y - top) * std::size_t(image.width) + std::size_t(x)) * bytes],
                            &opaque, bytes);
            error = TileRoomProblem(band.size());
            if (!error.empty())
                return false;
            alpha->writeRect(
                DataStorage::DataRect(0, top, image.width, bottom), band.data(), int64_t(image.width) * int64_t(bytes));
        }
        image.alpha = alpha;
        return true;
    } catch (const std::exception&) {
        error = kImageDoesNotFit;
        return false;
    }
}

// Whether a 32-bit bitmap's alpha says anything: an icon of the time before alpha holds 0 in
// every pixel's, and its mask says what is transparent.
bool hasOwnAlpha(const uint8_t* pixels, const DibHeader& dib)
{
    for (int64_t r = 0; r < dib.height; ++r)
        for (int64_t x = 0; x < dib.width; ++x)
            if (pixels[r * dib.rowBytes() + 4 * x + 3] != 0)
                return true;
    return false;
}

// A bitmap: its colours (of a palette, of 16, 24 or 32 bits), rows from the bottom up, then its
// mask. A 32-bit bitmap's alpha says what is transparent unless every alpha is 0 (an icon of the
// time before alpha); then, as for the others, the mask does.
std::optional<DemoImage> readBitmap(
    const uint8_t* bytes, const Entry& entry, const std::string& format, const ProgressFn& progress, std::string& error)
{
    const DibHeader& dib = entry.dib;
    const std::string which = "its " + sizeText(entry) + " image";
    const bool fields = dib.bitCount == 16 || dib.bitCount == 32;
    // An icon's depths; an index of another size does not fill its bytes as indexAt walks them.
    const bool depth = dib.bitCount == 1 || dib.bitCount == 2 || dib.bitCount == 4 || dib.bitCount == 8
        || dib.bitCount == 24 || fields;
    if (dib.compression != BmpRgb || dib.topDown || !depth) {
        error = "the " + format + " file is damaged: " + which + " is a bitmap of a kind no icon has";
        return std::nullopt;
    }
    std::vector<std::array<uint8_t, 3>> palette;
    const int64_t pixelsAt = dib.paletteAt + dib.paletteEntries * dib.paletteEntryBytes;
    const int64_t maskAt = pixelsAt + dib.rowBytes() * dib.height;
    const bool masked = maskAt + (dib.width + 31) / 32 * 4 * dib.height <= entry.size;
    if (!ReadPalette(bytes + entry.at, entry.size, 0, dib, palette) || maskAt > entry.size
        || (!masked && dib.bitCount != 32)) {
        error = "the " + format + " file is truncated: " + which + " ends inside its pixels";
        return std::nullopt;
    }
    const uint8_t* pixels = bytes + entry.at + pixelsAt;
    const uint8_t* mask = masked ? bytes + entry.at + maskAt : nullptr;
    std::optional<DemoImage> image;
    if (fields) {
        const bool ownAlpha = dib.bitCount == 32 && hasOwnAlpha(pixels, dib);
        std::array<uint32_t, 4> masks
            = dib.bitCount == 32 ? std::array<uint32_t, 4>{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000} : dib.masks;
        if (!ownAlpha)
            masks[3] = 0;
        image = DecodeBitfields(
            pixels, {dib.width, dib.height, false, dib.bitCount, masks, dib.rowBytes()}, progress, error);
        if (image && !ownAlpha && !addMaskAlpha(mask, dib, *image, error))
            return std::nullopt;
    } else if (!decodeColours(pixels, mask, dib, palette, image.emplace(), error)) {
        error = error.rfind(kImageDoesNotFit, 0) == 0 ? error
                                                      : "the " + format + " file is damaged: " + which + ": " + error;
        return std::nullopt;
    }
    if (!image)
        return std::nullopt;
    image->format = format + ", RGB with alpha, 8 bits a sample";
    if (dib.bitCount <= 8)
        image->conversions.push_back("palette expanded to RGB with alpha");
    else if (dib.bitCount == 16)
        image->conversions.push_back(FieldWidths(dib.masks)
            + " bits of red, green and blue widened to 8 bits a sample, full scale to full scale");
    return image;
}

} // namespace

std::string IconFormat(const uint8_t* bytes, int64_t size)
{
    static const uint8_t kPngStart[4] = {0x89, 'P', 'N', 'G'};
    if (size < 6 + 16 || littleEndian(bytes, 2) != 0)
        return {};
    const uint32_t type = littleEndian(bytes + 2, 2);
    if ((type != 1 && type != 2) || littleEndian(bytes + 4, 2) == 0)
        return {};
    const int64_t at = littleEndian(bytes + 6 + 12, 4);
    if (at < 6 + 16 || at + 4 > size)
        return {};
    const uint8_t* image = bytes + at;
    if (!std::equal(kPngStart, kPngStart + 4, image) && !KnownInfoHeaderSize(littleEndian(image, 4)))
        return {};
    return type == 1 ? "ICO" : "CUR";
}

std::optional<DemoImage> ReadIcon(
    const QString& path, const std::string& format, const ProgressFn& progress, std::string& error)
{
    const FileBytes file(path, error);
    if (file.data() == nullptr)
        return std::nullopt;
    std::vector<Entry> entries;
    error = readDirectory(file.data(), file.size(), format, entries);
    if (!error.empty())
        return std::nullopt;
    // A PNG header's sides reach 2^32 - 1 each: their product only fits unsigned.
    const auto pixelsOf = [](const Entry& e) { return uint64_t(std::abs(e.width)) * uint64_t(std::abs(e.height)); };
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const uint64_t pixels = pixelsOf(entries[i]);
        const uint64_t largest = pixelsOf(entries[chosen]);
        if (pixels > largest || (pixels == largest && entries[i].bits > entries[chosen].bits))
            chosen = i;
    }
    const Entry& entry = entries[chosen];
    error = SizeProblem(format.c_str(), entry.width, entry.height);
    if (!error.empty())
        return std::nullopt;
    std::optional<DemoImage> image = entry.png
        ? ReadEmbeddedPng(file.data() + entry.at, entry.size, format, progress, error)
        : readBitmap(file.data(), entry, format, progress, error);
    const std::string leftOut = leftOutNote(entries, chosen, format);
    if (image && !leftOut.empty())
        image->conversions.push_back(leftOut);
    return image;
}

} // namespace Vemar::Demo
