#pragma once

// jpeglib.h needs FILE declared before it.
#include <cstdio>

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// Images for the demo's tests made and read without the demo's own code: JPEG files written with
// libjpeg, the pixels of the committed PNG, GIF and netpbm fixtures (tests/data/demo/
// make-fixtures.py wrote them with Python's zlib and struct), and a PNG's chunks as they stand in
// the file.

namespace Vemar::Testing::DemoImages {

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// --- The fixtures' pixels, as make-fixtures.py computes them ---
inline std::array<uint8_t, 3> FixtureRgb(int x, int y)
{
    return {
        uint8_t((7 * x + 13 * y) % 256), uint8_t((7 * x + 13 * y + 101) % 256), uint8_t((7 * x + 13 * y + 202) % 256)};
}
inline std::array<uint8_t, 3> FixturePaletteColour(int x, int y)
{
    const int i = (x + 3 * y) % 16;
    return {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t((i * 97) % 256)};
}
inline uint8_t FixtureGray4(int x, int y)
{
    return uint8_t((x + 2 * y) % 16 * 17); // as 8 bits
}
inline bool FixtureKeyed(int x, int y)
{
    return (x + y) % 5 == 0; // trns.png's transparent pixels, of colour (10, 20, 30)
}
constexpr int kFixtureWidth = 33;
constexpr int kFixtureHeight = 21;

// The PNG kinds of tests/data/demo/png and the netpbm fixtures: 13 x 11 pixels, sample c of pixel
// (x, y) at a depth of 1 to 16 bits as stored.
constexpr int kKindWidth = 13;
constexpr int kKindHeight = 11;
inline uint32_t KindSample(int x, int y, int c, int depth)
{
    if (depth == 16)
        return uint32_t(x * 4099 + y * 30011 + c * 12345 + x * y * 997) % 65536u;
    return uint32_t(x * 37 + y * 101 + c * 53 + x * y * 7) % (1u << depth);
}
// Sample c of pixel (x, y) of a netpbm fixture whose maximum value is maxval, at full scale (255
// or 65535), rounded to the nearest level.
inline uint32_t NetpbmFixtureSample(int x, int y, int c, uint32_t maxval, uint32_t full)
{
    return uint32_t(std::lround(double(KindSample(x, y, c, 16) % (maxval + 1)) * full / maxval));
}
// The key colour of a tRNS fixture at that depth (gray takes the first value), which every pixel
// with (x + 2y) % 5 == 0 has.
inline std::array<uint32_t, 3> KindKey(int depth)
{
    switch (depth) {
    case 1:
        return {1, 0, 0};
    case 2:
        return {2, 0, 0};
    case 4:
        return {10, 0, 0};
    case 8:
        return {170, 20, 230};
    default:
        return {43690, 1234, 65000};
    }
}
inline bool KindKeyed(int x, int y)
{
    return (x + 2 * y) % 5 == 0;
}
inline int KindPaletteSize(int depth)
{
    return depth == 8 ? 200 : 1 << depth;
}
inline std::array<uint8_t, 3> KindPaletteEntry(int i)
{
    return {uint8_t((i * 71 + 5) % 256), uint8_t(((255 - i * 13) % 256 + 256) % 256), uint8_t((i * i + 7) % 256)};
}
// A palette fixture's tRNS gives its first entries these alphas; the rest are opaque.
inline int KindPaletteAlphas(int depth)
{
    return std::max(1, KindPaletteSize(depth) * 3 / 4);
}
inline uint8_t KindPaletteAlpha(int i)
{
    return uint8_t((67 * i + 3) % 256);
}

// --- The BMP and ICO fixtures, as make-bitmap-fixtures.py computes them (13 x 11 pixels) ---
// Field c (red, green, blue, alpha) of pixel (x, y) of a bit-field BMP whose field has bits bits.
inline uint32_t BmpField(int x, int y, int c, int bits)
{
    if (x == 0 && y == 0)
        return (1u << bits) - 1;
    return uint32_t(x * 37 + y * 101 + c * 53 + x * y * 7) % (1u << bits);
}
// The palette index of pixel (x, y) of the RLE fixtures (entry i is KindPaletteEntry(i)), and
// whether their codes skip it.
inline int RleIndex(int x, int y)
{
    return (x / 2 + 3 * y) % 16;
}
inline bool RleSkipped(int x, int y)
{
    return y == 2 || (y == 6 && x >= 4 && x < 9);
}
// Red, green, blue and alpha of pixel (x, y) of the ICO fixture's image of side side.
inline std::array<uint8_t, 4> IconPixel(int x, int y, int side)
{
    const int alpha = (x + y) % 3 != 0 ? (x * 29 + y * 7 + side) % 256 : (x + y) % 2;
    return {uint8_t((x * y + 3 * side) % 256), uint8_t((y * 13 + side) % 256), uint8_t((x * 11 + side) % 256),
        uint8_t(alpha)};
}

struct PngKind
{
    std::string kind; // gray, rgb, palette, grayalpha, rgbalpha
    int depth;
    bool trns;
    bool interlaced;

    std::string file() const
    {
        return "png/" + kind + "-" + std::to_string(depth) + (trns ? "-trns" : "") + (interlaced ? "-interlaced" : "")
            + ".png";
    }
    bool gray() const { return kind == "gray" || kind == "grayalpha"; }
    bool alpha() const { return trns || kind == "grayalpha" || kind == "rgbalpha"; }
    int colours() const { return gray() ? 1 : 3; }
    int bits() const { return depth == 16 ? 16 : 8; } // as read
};

// Every fixture of tests/data/demo/png.
inline std::vector<PngKind> AllPngKinds()
{
    const std::pair<const char*, std::vector<int>> depths[] = {{"gray", {1, 2, 4, 8, 16}}, {"rgb", {8, 16}},
        {"palette", {1, 2, 4, 8}}, {"grayalpha", {8, 16}}, {"rgbalpha", {8, 16}}};
    std::vector<PngKind> kinds;
    for (const auto& [kind, list] : depths)
        for (int depth : list)
            for (bool trns : {false, true})
                for (bool interlaced : {false, true})
                    if (!trns || std::string(kind) == "gray" || std::string(kind) == "rgb"
                        || std::string(kind) == "palette")
                        kinds.push_back({kind, depth, trns, interlaced});
    return kinds;
}

// The samples of pixel (x, y) as the file means them, at 8 bits (a depth below 8 widened to full
// scale: 1 bit 0 or 255) or 16: the colours, then the alpha (a transparent colour's pixels 0, the
// others full scale) when the kind has one.
inline std::vector<uint32_t> PngKindPixel(const PngKind& k, int x, int y)
{
    std::vector<uint32_t> out;
    const uint32_t full = k.depth == 16 ? 65535 : 255;
    if (k.kind == "palette") {
        const int index = int(KindSample(x, y, 0, k.depth)) % KindPaletteSize(k.depth);
        for (uint8_t v : KindPaletteEntry(index))
            out.push_back(v);
        if (k.trns)
            out.push_back(index < KindPaletteAlphas(k.depth) ? KindPaletteAlpha(index) : 255);
        return out;
    }
    bool key = k.trns;
    for (int c = 0; c < k.colours(); ++c) {
        const uint32_t raw
            = k.trns && KindKeyed(x, y) ? KindKey(k.depth)[std::size_t(c)] : KindSample(x, y, c, k.depth);
        key = key && raw == KindKey(k.depth)[std::size_t(c)];
        out.push_back(k.depth < 8 ? raw * (255u / ((1u << k.depth) - 1)) : raw);
    }
    if (k.trns)
        out.push_back(key ? 0 : full);
    else if (k.alpha())
        out.push_back(KindSample(x, y, k.colours(), k.depth));
    return out;
}

// --- JPEG through libjpeg ---
struct JpegSpec
{
    int width = 0;
    int height = 0;
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB; // JCS_CMYK writes an Adobe file: stored samples are 255 - ink
    int quality = 90;
    bool progressive = false; // libjpeg's simple progression of scans
    bool arithmetic = false; // arithmetic coding instead of Huffman's
    int restartRows = 0; // a restart marker every that many rows of blocks; 0 for none
    bool scanEachComponent = false; // a sequential scan of its own for each component
    std::vector<uint8_t> profile; // embedded in APP2 markers when not empty
};

// An Adobe CMYK JPEG of width x height.
inline JpegSpec CmykJpegSpec(int width, int height, int quality)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.components = 4;
    spec.space = JCS_CMYK;
    spec.quality = quality;
    return spec;
}

// sample(x, y, c): the sample handed to libjpeg.
inline bool WriteJpeg(
    const std::string& file, const JpegSpec& spec, const std::function<uint8_t(int, int, int)>& sample)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(spec.width);
    info.image_height = JDIMENSION(spec.height);
    info.input_components = spec.components;
    info.in_color_space = spec.space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, spec.quality, TRUE);
    info.arith_code = spec.arithmetic ? TRUE : FALSE;
    info.restart_in_rows = spec.restartRows;
    if (spec.progressive)
        jpeg_simple_progression(&info);
    jpeg_scan_info scans[MAX_COMPONENTS] = {};
    if (spec.scanEachComponent) {
        for (int c = 0; c < spec.components; ++c) {
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            scans[c].Se = DCTSIZE2 - 1;
        }
        info.scan_info = scans;
        info.num_scans = spec.components;
    }
    jpeg_start_compress(&info, TRUE);
    if (!spec.profile.empty())
        jpeg_write_icc_profile(&info, spec.profile.data(), unsigned(spec.profile.size()));
    std::vector<uint8_t> row(std::size_t(spec.width * spec.components));
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.components; ++c)
                row[std::size_t(x * spec.components + c)] = sample(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0;
}

// The samples libjpeg decodes from a file, interleaved, in the file's own colour space (CMYK as
// stored); empty when it cannot.
inline std::vector<uint8_t> DecodeJpeg(const std::string& file, int& width, int& height, int& components)
{
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr)
        return {};
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    components = info.output_components;
    std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * std::size_t(components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + std::size_t(info.output_scanline) * std::size_t(width * components);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    return pixels;
}

// --- EXIF ---
// A TIFF block as EXIF holds it, its first directory holding entries of (tag, type, count, value),
// the value in the first bytes of its field.
struct TiffEntry
{
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};
inline std::string TiffBlock(bool bigEndian, const std::vector<TiffEntry>& entries)
{
    std::string out = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char(v >> (8 * (bigEndian ? bytes - 1 - i : i)));
    };
    put(8, 4);
    put(uint32_t(entries.size()), 2);
    for (const TiffEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        if (e.type == 3) {
            put(e.value, 2);
            put(0, 2);
        } else {
            put(e.value, 4);
        }
    }
    put(0, 4);
    return out;
}
// The block of an orientation alone: one SHORT of tag 0x0112.
inline std::string OrientationBlock(int orientation, bool bigEndian)
{
    return TiffBlock(bigEndian, {{0x0112, 3, 1, uint32_t(orientation)}});
}
// A JPEG file's bytes with an APP1 marker holding the EXIF block put in right after SOI.
inline std::string WithExif(const std::string& jpeg, const std::string& tiff)
{
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = body.size() + 2;
    return jpeg.substr(0, 2) + "\xff\xe1" + char(length >> 8) + char(length & 0xFF) + body + jpeg.substr(2);
}

// --- PNG chunks ---
inline uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16
        | uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// The chunks of a PNG file's bytes in order: type and body (CRCs not checked).
inline std::vector<std::pair<std::string, std::string>> PngChunks(const std::string& png)
{
    std::vector<std::pair<std::string, std::string>> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = BigEndian32(png, at);
        if (at + 12 + length > png.size())
            break;
        chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

inline bool HasChunk(const std::string& png, const std::string& type)
{
    for (const auto& chunk : PngChunks(png))
        if (chunk.first == type)
            return true;
    return false;
}

// A chunk in the file's form: length, type, body, CRC.
inline std::string PngChunk(const std::string& type, const std::string& body)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(uint8_t(body.size() >> shift));
    out += type + body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(uint8_t(crc >> shift));
    return out;
}

// The file with a chunk put in right after IHDR.
inline std::string WithChunkAfterHeader(const std::string& png, const std::string& chunk)
{
    const std::size_t afterHeader = 8 + 12 + BigEndian32(png, 8);
    return png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

// An iCCP chunk's body around a profile: a name, the compression method 0 and the zlib stream.
inline std::string IccpBody(const std::string& profile)
{
    uLongf size = compressBound(uLong(profile.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(profile.data()),
        uLong(profile.size()));
    packed.resize(size);
    return std::string("ICC profile\0\0", 13) + packed;
}

// The decompressed profile of a PNG's iCCP chunk; empty when there is none.
inline std::string IccpProfile(const std::string& png)
{
    for (const auto& chunk : PngChunks(png)) {
        if (chunk.first != "iCCP")
            continue;
        const std::size_t start = chunk.second.find('\0') + 2;
        std::string out(1 << 22, '\0');
        uLongf size = uLongf(out.size());
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(chunk.second.data() + start), uLong(chunk.second.size() - start))
            != Z_OK)
            return {};
        out.resize(size);
        return out;
    }
    return {};
}

} // namespace Vemar::Testing::DemoImages
