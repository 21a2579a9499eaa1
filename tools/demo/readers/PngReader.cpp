#include "tools/demo/readers/PngReader.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/image/TileRoom.h"
#include "tools/demo/readers/OpenedFile.h"
#include "tools/demo/readers/PngCarriedChunks.h"
#include "tools/demo/readers/PngHeader.h"

#include "datastorage/transfers/ChannelByteStream.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <png.h>

namespace Vemar::Demo {

namespace {

// libpng reports a fatal error by calling onError, which must not return: it jumps back to the one
// frame that set the jump point, and that frame holds no objects with destructors.
struct Errors
{
    char message[256];
    std::vector<std::string>* warnings;
};

void onError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<Errors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) noexcept
{
    auto* errors = static_cast<Errors*>(png_get_error_ptr(png));
    try {
        errors->warnings->push_back(message);
    } catch (...) {
        // A remark lost for want of memory is no reason to stop.
    }
}

// What the messages and the description call the image: a PNG file, or the PNG image that a file
// of another format holds.
struct Naming
{
    std::string format; // the file's: "PNG", "ICO"
    std::string subject; // "the PNG file", "the ICO file's PNG image"
    std::string data; // "the PNG data", "the ICO file's PNG data"
    std::string described; // what the description starts with: "PNG", "ICO (PNG image)"
};

// Where libpng takes the bytes from: an open file, or size bytes in memory.
struct Source
{
    std::FILE* file = nullptr;
    const uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t at = 0; // the next byte of the memory to hand over
};

// libpng's read function for bytes in memory, which never reads past their end.
void readBytes(png_structp png, png_bytep out, std::size_t count)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (count > source->size - source->at)
        png_error(png, "Read Error");
    std::memcpy(out, source->bytes + source->at, count);
    source->at += count;
}

struct Decoded
{
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colourType = 0;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk libpng accepted
    DemoImage image; // its planes grow as rows decode
    std::vector<uint8_t> row; // one row as libpng hands it over
    // A palette image's colours and alphas, entry by entry; an index past the palette's entries
    // gives opaque black, as libpng's own expansion does. Its rows are expanded here, a byte an
    // index in, so that such indices are counted.
    std::array<std::array<uint8_t, 4>, 256> palette{};
    int paletteEntries = 0;
    int64_t pastPalette = 0; // pixels whose index lies past the entries
    std::vector<uint8_t> expanded; // the row's pixels as RGB or RGBA
    // An interlaced file's passes, each a channel of bytes holding the pass's rows packed, and the
    // one whose rows are arriving.
    std::array<DataStorage::DataChannel::ptr_t, 7> passes;
    std::optional<DataStorage::ChannelStreamWriter> passWriter;
    std::vector<std::string> warnings;
    std::string sizeProblem;
    std::string roomProblem; // why the passes ran out of room
};

// Deflate gives at most 1032 bytes for one it reads (a match of 258 bytes in two bits).
constexpr int64_t kMostInflated = 1032;

// The bytes the filtered rows of a width x height image take before compression, a filter byte
// ahead of each row (of each pass's rows when interlaced).
int64_t filteredBytes(int64_t width, int64_t height, int64_t bitsAPixel, bool interlaced)
{
    const auto rows = [&](int64_t w, int64_t h) { return w == 0 ? 0 : h * (1 + (w * bitsAPixel + 7) / 8); };
    if (!interlaced)
        return rows(width, height);
    int64_t total = 0;
    for (int pass = 0; pass < 7; ++pass)
        total += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
    return total;
}

// The palette's entries, from the PLTE and tRNS chunks libpng accepted.
void takePalette(png_structp png, png_infop info, Decoded& out)
{
    out.palette.fill({0, 0, 0, 255});
    png_colorp colours = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &colours, &entries) == 0)
        entries = 0;
    out.paletteEntries = std::clamp(entries, 0, 256);
    for (int i = 0; i < out.paletteEntries; ++i)
        out.palette[std::size_t(i)] = {colours[i].red, colours[i].green, colours[i].blue, 255};
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (out.transparency && png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) != 0 && alphas != nullptr)
        for (int i = 0; i < std::min(alphaCount, out.paletteEntries); ++i)
            out.palette[std::size_t(i)][3] = alphas[i];
}

// The pixels of the row libpng handed over, columns of them: a palette image's indices expanded
// to RGB, or RGBA with its alphas, else the row as it came.
const uint8_t* pixelsOf(Decoded& out, std::size_t columns, std::size_t pixelBytes)
{
    if (out.colourType != PNG_COLOR_TYPE_PALETTE)
        return out.row.data();
    uint8_t* to = out.expanded.data();
    for (std::size_t x = 0; x < columns; ++x) {
        const uint8_t index = out.row[x];
        out.pastPalette += index >= out.paletteEntries;
        std::memcpy(to, out.palette[index].data(), pixelBytes);
        to += pixelBytes;
    }
    return out.expanded.data();
}

// The image store must take the size, and the compressed pixels must be able to hold it: libpng
// sets aside (and clears) buffers of a whole row before it decodes one.
bool fits(Decoded& out, int64_t compressedBytes, int64_t bitsAPixel, const Naming& naming) noexcept
{
    try {
        out.sizeProblem = SizeProblem(naming.format.c_str(), out.width, out.height);
        if (!out.sizeProblem.empty())
            return false;
        const int64_t needed = filteredBytes(out.width, out.height, bitsAPixel, out.interlaced);
        if (needed / kMostInflated > compressedBytes)
            out.sizeProblem = naming.subject + " is damaged: its " + std::to_string(compressedBytes)
                + " bytes of compressed pixels cannot hold the " + std::to_string(out.width) + " x "
                + std::to_string(out.height) + " pixels its header claims";
        else
            out.sizeProblem = BlockProblem(naming.format.c_str(), out.width, out.height, out.depth == 16 ? 16 : 8);
    } catch (const std::exception&) {
        return false;
    }
    return out.sizeProblem.empty();
}

// The pass's channel, bytes wide and rows high, into which its rows go next.
bool startPass(Decoded& out, int pass, std::size_t bytes, std::size_t rows) noexcept
{
    try {
        auto& channel = out.passes[std::size_t(pass)];
        channel = new DataStorage::DataChannel(QSize(int(bytes), int(rows)), DataStorage::ChannelType_u8);
        out.passWriter.emplace(*channel, channel->bounds());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A row of the pass, bytes of it, into the pass's channel.
bool storePassRow(Decoded& out, const uint8_t* pixels, std::size_t bytes) noexcept
{
    try {
        out.roomProblem = TileRoomProblem(bytes);
        return out.roomProblem.empty() && out.passWriter->write(pixels, bytes);
    } catch (const std::exception&) {
        return false;
    }
}

// The image's pixels from the passes of an interlaced file, once all have arrived: band by band,
// the passes' rows that fall in it.
bool gatherPasses(Decoded& out, bool alpha, std::size_t pixelBytes) noexcept
{
    DemoImage& image = out.image;
    out.passWriter.reset();
    try {
        std::vector<uint8_t> rows;
        for (int32_t top = 0; top < image.height; top += DataStorage::DataChannel::TileSide) {
            const int32_t bottom = std::min(top + DataStorage::DataChannel::TileSide, image.height);
            if (!GrowPlanes(image, alpha, bottom))
                return false;
            for (int pass = 0; pass < 7; ++pass) {
                const auto& channel = out.passes[std::size_t(pass)];
                if (!channel)
                    continue;
                const int32_t start = PNG_PASS_START_ROW(pass);
                const int32_t step = 1 << PNG_PASS_ROW_SHIFT(pass);
                const auto firstAtOrAfter = [&](int32_t y) { return y <= start ? 0 : (y - start + step - 1) / step; };
                const int32_t first = firstAtOrAfter(top);
                const int32_t last = std::min(firstAtOrAfter(bottom), channel->height());
                if (first >= last)
                    continue;
                const std::size_t bytes = std::size_t(channel->width());
                rows.resize(std::size_t(last - first) * bytes);
                if (!channel->readRect(
                        DataStorage::DataRect(0, first, channel->width(), last), rows.data(), int64_t(bytes)))
                    return false;
                for (int32_t r = first; r < last; ++r) {
                    const std::size_t y = std::size_t(start + r * step);
                    PutPixels(image, rows.data() + std::size_t(r - first) * bytes, bytes / pixelBytes,
                        y * out.width + PNG_PASS_START_COL(pass), std::size_t(1) << PNG_PASS_COL_SHIFT(pass));
                }
            }
        }
        out.passes = {};
        return FinishPlanes(image);
    } catch (const std::exception&) {
        return false;
    }
}

// The jump target: plain data only in this frame. Rows go into out's planes (an interlaced file's
// into its passes) as they decode, so that memory follows the data rather than the size the
// header claims.
bool decode(Source& source, int64_t compressedBytes, const Naming& naming, Decoded& out, const ProgressFn& progress,
    Errors& errors)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, onError, onWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(errors.message, sizeof errors.message, "%s", kImageDoesNotFit);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (source.file != nullptr)
        png_init_io(png, source.file);
    else
        png_set_read_fn(png, &source, readBytes);
    // The image store's limits, checked below, are the demo's; libpng's own default is tighter.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &out.width, &out.height, &out.depth, &out.colourType, &interlace, nullptr, nullptr);
    out.interlaced = interlace != PNG_INTERLACE_NONE;
    out.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const int64_t bitsAPixel = int64_t(png_get_channels(png, info)) * out.depth;
    if (!fits(out, compressedBytes, bitsAPixel, naming)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // No gamma or colour transform: the samples stay as stored. A palette's indices come a byte
    // each, expanded here.
    const bool palette = out.colourType == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        png_set_packing(png);
        takePalette(png, info, out);
    }
    if (out.colourType == PNG_COLOR_TYPE_GRAY && out.depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (out.transparency && !palette)
        png_set_tRNS_to_alpha(png);
    png_read_update_info(png, info);

    DemoImage& image = out.image;
    image.width = int32_t(out.width);
    image.height = int32_t(out.height);
    image.bits = out.depth == 16 ? 16 : 8;
    image.model = out.colourType & PNG_COLOR_MASK_COLOR ? ColourModel::RGB : ColourModel::Gray;
    const bool alpha = (out.colourType & PNG_COLOR_MASK_ALPHA) != 0 || out.transparency;
    const std::size_t pixelBytes
        = palette ? (alpha ? 4 : 3) : std::size_t(png_get_channels(png, info)) * std::size_t(image.bits / 8);
    bool room = Resized(out.row, png_get_rowbytes(png, info))
        && (!palette || Resized(out.expanded, std::size_t(out.width) * pixelBytes));
    if (!out.interlaced) {
        for (uint32_t y = 0; room && y < out.height; ++y) {
            room = GrowPlanes(image, alpha, int32_t(y + 1));
            if (!room)
                break;
            png_read_row(png, out.row.data(), nullptr);
            PutPixels(image, pixelsOf(out, out.width, pixelBytes), out.width, std::size_t(y) * out.width, 1);
            if (progress)
                progress(y + 1, out.height);
        }
        room = room && FinishPlanes(image);
    } else {
        // libpng hands over each pass's rows in turn, at the start of a row of the whole width.
        int64_t rowsDone = 0;
        int64_t rowsInAll = 0;
        for (int pass = 0; pass < 7; ++pass)
            rowsInAll += PNG_PASS_COLS(out.width, pass) == 0 ? 0 : int64_t(PNG_PASS_ROWS(out.height, pass));
        for (int pass = 0; room && pass < 7; ++pass) {
            const std::size_t columns = PNG_PASS_COLS(out.width, pass);
            const std::size_t rows = PNG_PASS_ROWS(out.height, pass);
            if (columns == 0 || rows == 0)
                continue;
            room = startPass(out, pass, columns * pixelBytes, rows);
            for (std::size_t r = 0; room && r < rows; ++r) {
                png_read_row(png, out.row.data(), nullptr);
                room = storePassRow(out, pixelsOf(out, columns, pixelBytes), columns * pixelBytes);
                if (progress)
                    progress(++rowsDone, rowsInAll);
            }
        }
        room = room && gatherPasses(out, alpha, pixelBytes);
    }
    if (!room) {
        std::snprintf(errors.message, sizeof errors.message, "%s", kImageDoesNotFit);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // The chunks after the pixels, whose checksums libpng checks too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::string kindOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        return "gray";
    case PNG_COLOR_TYPE_RGB:
        return "RGB";
    case PNG_COLOR_TYPE_PALETTE:
        return "palette";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return "gray with alpha";
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return "RGB with alpha";
    default:
        return "unknown kind";
    }
}

// The image from source, whose chunks header has walked already.
std::optional<DemoImage> readPng(
    const PngHeader& header, Source& source, const Naming& naming, const ProgressFn& progress, std::string& error)
{
    Decoded decoded;
    Errors errors{};
    errors.warnings = &decoded.warnings;
    const bool ok = decode(source, header.compressedPixelBytes, naming, decoded, progress, errors);
    if (!ok) {
        error = !decoded.sizeProblem.empty() ? decoded.sizeProblem
            : !decoded.roomProblem.empty()   ? decoded.roomProblem
            : std::strcmp(errors.message, kImageDoesNotFit) == 0
            ? WhyNoRoom(decoded.image)
            : naming.data + " cannot be decoded: " + errors.message;
        return std::nullopt;
    }
    DemoImage image = std::move(decoded.image);
    const bool palette = decoded.colourType == PNG_COLOR_TYPE_PALETTE;
    image.format = naming.described + ", " + kindOf(decoded.colourType) + ", " + std::to_string(decoded.depth)
        + (decoded.depth == 1 ? " bit" : " bits") + (palette ? " an index" : " a sample")
        + (decoded.interlaced ? ", interlaced" : "");
    image.embeddedProfile = header.iccChunk;
    image.iccProfile = header.iccProfile;
    image.srgb = header.srgb;
    if (palette)
        image.conversions.push_back(
            std::string("palette expanded to RGB") + (decoded.transparency ? " with alpha" : ""));
    else if (decoded.depth < 8)
        image.conversions.push_back(std::to_string(decoded.depth) + "-bit gray widened to 8 bits");
    if (decoded.pastPalette > 0) {
        const bool one = decoded.pastPalette == 1;
        const std::string pixels = one ? "the pixel whose index lies"
                                       : "the " + std::to_string(decoded.pastPalette) + " pixels whose indices lie";
        image.conversions.push_back(pixels + " past the palette's " + std::to_string(decoded.paletteEntries)
            + (decoded.paletteEntries == 1 ? " entry" : " entries") + (one ? " is" : " are") + " made "
            + (decoded.transparency ? "opaque black" : "black"));
    }
    if (decoded.transparency && !palette)
        image.conversions.push_back("the transparent colour (tRNS) made an alpha channel");
    // libpng reads the still image (IDAT) alone; an animation's frames are left out.
    if (header.animationFrames > 1 && header.stillIsFirstFrame)
        image.conversions.push_back(FirstOfSeveral("the animated PNG's", header.animationFrames, "frames"));
    else if (header.animationFrames > 0 && !header.stillIsFirstFrame)
        image.conversions.push_back("only the animated PNG's still image is read; its "
            + std::to_string(header.animationFrames) + " frames are left out");
    CarryPngChunks(header, decoded.colourType, decoded.depth, image);
    // What libpng says about the embedded profile, the demo says in its own words when it chooses
    // the document's profile, and about indices past the palette, above; libpng's other warnings
    // are remarks about the file.
    for (const std::string& warning : decoded.warnings)
        if (warning.compare(0, 5, "iCCP:") != 0
            && (decoded.pastPalette == 0 || warning.find("palette index exceeding") == std::string::npos))
            image.conversions.push_back("the PNG reader remarked: " + warning);
    return image;
}

} // namespace

std::optional<DemoImage> ReadPng(const QString& path, const ProgressFn& progress, std::string& error)
{
    // A file cut short is told as such, before the decoder's less telling reason.
    const PngHeader header = ReadPngHeader(path);
    if (!header.damage.empty()) {
        error = header.damage;
        return std::nullopt;
    }
    const OpenedFile file = OpenForReading(path, error);
    if (file == nullptr)
        return std::nullopt;
    Source source;
    source.file = file.get();
    return readPng(header, source, {"PNG", "the PNG file", "the PNG data", "PNG"}, progress, error);
}

std::optional<DemoImage> ReadEmbeddedPng(
    const uint8_t* bytes, int64_t size, const std::string& format, const ProgressFn& progress, std::string& error)
{
    const Naming naming{
        format, "the " + format + " file's PNG image", "the " + format + " file's PNG data", format + " (PNG image)"};
    const PngHeader header = ReadPngHeader(bytes, size, naming.subject);
    if (!header.damage.empty()) {
        error = header.damage;
        return std::nullopt;
    }
    Source source;
    source.bytes = bytes;
    source.size = std::size_t(size);
    return readPng(header, source, naming, progress, error);
}

} // namespace Vemar::Demo
