#include "tools/demo/readers/ImageClaim.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/readers/FileBytes.h"
#include "tools/demo/readers/ImageSniffing.h"
#include "tools/demo/readers/NetpbmReader.h"

#include "datastorage/channels/DataChannel.h"

#include <optional>
#include <string>

namespace Vemar::Demo {

namespace {

// A claim: the pixels, the channels the demo holds them in and the bits of a sample.
struct Claim
{
    const char* format = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int64_t channels = 0;
    int32_t bits = 8;
};

uint32_t bigEndian32(const uint8_t* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

uint32_t bigEndian16(const uint8_t* at)
{
    return uint32_t(at[0]) << 8 | uint32_t(at[1]);
}

// IHDR first, then the chunks up to the pixels, for a tRNS chunk.
Claim pngClaim(const uint8_t* data, int64_t size)
{
    Claim claim;
    if (size < 33 || bigEndian32(data + 8) != 13 || std::string(reinterpret_cast<const char*>(data + 12), 4) != "IHDR")
        return claim;
    const int depth = data[24];
    const int colourType = data[25];
    bool transparency = false;
    for (int64_t at = 33; at + 8 <= size;) {
        const std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
        if (type == "IDAT" || type == "IEND")
            break;
        transparency = transparency || type == "tRNS";
        at += 12 + int64_t(bigEndian32(data + at));
    }
    const int64_t colours = colourType & 2 ? 3 : 1; // a palette is expanded to RGB
    const bool alpha = (colourType & 4) != 0 || transparency;
    claim = {"PNG", int64_t(bigEndian32(data + 16)), int64_t(bigEndian32(data + 20)), colours + (alpha ? 1 : 0),
        depth == 16 ? 16 : 8};
    return claim;
}

// The first frame header (SOF0 to SOF15, without the markers DHT, JPG and DAC between them).
Claim jpegClaim(const uint8_t* data, int64_t size)
{
    Claim claim;
    for (int64_t at = 2; at + 4 <= size;) {
        if (data[at] != 0xFF)
            return claim;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at; // fill bytes
            continue;
        }
        const int64_t length = bigEndian16(data + at + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && at + 10 <= size) {
            const int64_t components = data[at + 9];
            // Gray, RGB (from YCbCr or RGB) and CMYK (from CMYK or YCCK), as the reader holds them.
            if (components == 1 || components == 3 || components == 4)
                claim
                    = {"JPEG", int64_t(bigEndian16(data + at + 7)), int64_t(bigEndian16(data + at + 5)), components, 8};
            return claim;
        }
        if (marker == 0xDA || marker == 0xD9)
            return claim;
        at += 2 + length;
    }
    return claim;
}

// As the PGM and PPM reader reads its header.
Claim netpbmClaim(const QString& path)
{
    const std::optional<NetpbmSize> size = ReadNetpbmSize(path);
    return size ? Claim{size->format, size->width, size->height, size->channels, size->bits} : Claim();
}

} // namespace

uint64_t ClaimedTileBytes(const QString& path)
{
    std::string error;
    const FileBytes bytes(path, error);
    if (bytes.data() == nullptr)
        return 0;
    const Sniffed kind = SniffImage(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), int(std::min<int64_t>(bytes.size(), 32))));
    const Claim claim = kind == Sniffed::Png ? pngClaim(bytes.data(), bytes.size())
        : kind == Sniffed::Jpeg              ? jpegClaim(bytes.data(), bytes.size())
        : kind == Sniffed::Netpbm            ? netpbmClaim(path)
                                             : Claim();
    if (claim.format == nullptr || !SizeProblem(claim.format, claim.width, claim.height).empty()
        || !BlockProblem(claim.format, claim.width, claim.height, claim.bits).empty())
        return 0;
    const int64_t side = DataStorage::DataChannel::TileSide;
    const auto tiles = [side](int64_t pixels) { return uint64_t((pixels + side - 1) / side); };
    return tiles(claim.width) * tiles(claim.height) * uint64_t(side * side) * uint64_t(claim.channels)
        * uint64_t(claim.bits / 8);
}

} // namespace Vemar::Demo
