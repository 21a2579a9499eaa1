#pragma once

// Writes ".vemar" documents for the reader's tests, benchmark and fuzz seeds: sections with their
// chunk directories and CRCs, tile stores of every codec, channels of every element type (tiled,
// constant, legacy), image descriptors with an embedded profile, and both kinds of preview. Test
// code only; the extension itself never writes documents.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VemarTest {

using Bytes = std::vector<std::uint8_t>;

// Little-endian byte sink.
class ByteWriter
{
public:
    ByteWriter& u8(std::uint8_t v);
    ByteWriter& i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
    ByteWriter& u16(std::uint16_t v);
    ByteWriter& u32(std::uint32_t v);
    ByteWriter& u64(std::uint64_t v);
    ByteWriter& f32(float v);
    ByteWriter& f64(double v);
    ByteWriter& varint(std::uint32_t v);
    // UTF-16LE units and a zero unit.
    ByteWriter& name(const std::u16string& units);
    ByteWriter& bytes(const Bytes& more);

    Bytes& data() { return bytes_; }
    const Bytes& data() const { return bytes_; }

private:
    Bytes bytes_;
};

// One chunk of a section. The tag gets bit 31 (and a 64-bit size) when wideSize is set; extraTagBits
// are or-ed into bits 24..30. declaredSize, when given, is written instead of the true size.
struct Chunk
{
    Chunk() = default;
    Chunk(std::uint32_t chunkId, Bytes chunkBytes)
        : id(chunkId)
        , bytes(std::move(chunkBytes))
    { }

    std::uint32_t id = 0;
    Bytes bytes;
    bool wideSize = false;
    std::uint32_t extraTagBits = 0;
    std::optional<std::uint64_t> declaredSize;
};

// The directory entries of the chunks (tags and sizes) as stored.
Bytes DirectoryEntries(const std::vector<Chunk>& chunks);
// header + chunk bytes + directory entries + CRC-32 of the entries + (entry bytes + 4).
Bytes BuildSection(const Bytes& header, const std::vector<Chunk>& chunks);
// Signature + top-level section.
Bytes BuildDocument(std::uint16_t descriptorIndex, const std::vector<Chunk>& chunks);

Bytes ZlibCompress(const Bytes& raw);

// Samples in file order (little-endian) of an element type: -1 u8, -2 u16, -3 f32, -4 f64.
int SampleSize(int elementType);

// One coded tile (4096 samples, little-endian bytes) in a codec: 0 raw, 1 zip, 2 zip with a
// leading byte, 3 lossy (forward transform and quantisation of the samples).
Bytes EncodeTile(int codecId, int elementType, const Bytes& samples);
// The coefficient stream of a lossy tile from 4096 signed coefficients laid out as the 64 x 64
// plane (each 16 x 16 block row-major); the bytes in stream order, not compressed.
Bytes LossyCoefficientBytes(const std::vector<std::int8_t>& plane);

struct ChannelPlan
{
    int id = 0;
    int elementType = -1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width x height samples, little-endian, row-major (tiled channels).
    Bytes samples;
    // One sample, little-endian (constant channels).
    bool constant = false;
    Bytes constantSample;
    bool legacy = false;
    int codecId = 2;
};

struct ImagePlan
{
    std::vector<ChannelPlan> channels;
    // Extra mask bits beyond the channels (bits above 24 select nothing).
    std::uint32_t extraMaskBits = 0;
};

struct DocumentPlan
{
    ImagePlan full;
    std::optional<ImagePlan> preview;
    std::optional<Bytes> previewPicture;
    std::optional<Bytes> profile;
    int descriptorCount = 1;
    std::uint16_t descriptorIndex = 0;
    // Tiles that are all one value become constant records; identical tiles are stored once.
    bool constantTiles = true;
    bool shareTiles = true;
    // Stores of codec 2 are written as plain (uncoded) tile stores.
    bool plainStoreForCodec2 = false;
};

Bytes WriteDocument(const DocumentPlan& plan);

// An image descriptor section carrying the profile (or none).
Bytes DescriptorSection(const std::optional<Bytes>& profile);
// The body of an ICC profile chunk: the length and the zlib stream (leading byte when 4096 bytes).
Bytes IccProfileChunkBytes(const Bytes& profile);

// Sample helpers: a smooth pattern of width x height samples of the element type, seeded so that
// channels differ.
Bytes PatternSamples(int elementType, std::uint32_t width, std::uint32_t height, int seed);
Bytes OneSample(int elementType, double value);

} // namespace VemarTest
