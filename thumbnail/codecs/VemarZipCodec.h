#pragma once

#include "thumbnail/codecs/BaseCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vemar::Glimmet {

// Tiles stored as a zlib stream (RFC 1950) of the little-endian samples. The stream starts right
// behind the record's length field; compressed input is fetched 512 bytes at a time and what
// inflate leaves unused is given back by one seek, so the reader ends right behind the stream.
// zlib failures throw std::runtime_error with zlib's message; a stream that ends early simply
// delivers fewer samples.
class VemarZipCodec : public BaseCodec
{
public:
    static constexpr std::size_t InputBufferSize = 512;
    // Compressed input fetched from the section reader per step; what inflate leaves is given back.
    using ZipInputBuffer = std::array<std::uint8_t, InputBufferSize>;

    VemarZipCodec();
    ~VemarZipCodec() override;
    VemarZipCodec(const VemarZipCodec&) = delete;
    VemarZipCodec& operator=(const VemarZipCodec&) = delete;

    std::size_t read64(SectionReader& reader, double* destination, std::size_t count) override;
    std::size_t read32(SectionReader& reader, float* destination, std::size_t count) override;
    std::size_t read16(SectionReader& reader, std::uint16_t* destination, std::size_t count) override;
    std::size_t read8(SectionReader& reader, std::uint8_t* destination, std::size_t count) override;

    // Inflates up to byteCount bytes into destination; the result is the number of bytes written.
    std::size_t inflateBytes(SectionReader& reader, void* destination, std::size_t byteCount);

private:
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    ZipInputBuffer zipInput_{};
};

// The zlib codec whose whole-tile streams carry one leading byte before the samples (a tile of N =
// 4096 samples inflates to 4096 x size + 1 bytes, the first dropped). Reads of any other count, such
// as the embedded profile's, behave like VemarZipCodec, except that a profile of exactly 4096 bytes
// falls under the leading-byte rule too.
class VemarZipPredCodec : public VemarZipCodec
{
public:
    static constexpr std::size_t TileSamples = 4096;

    std::size_t read64(SectionReader& reader, double* destination, std::size_t count) override;
    std::size_t read32(SectionReader& reader, float* destination, std::size_t count) override;
    std::size_t read16(SectionReader& reader, std::uint16_t* destination, std::size_t count) override;
    std::size_t read8(SectionReader& reader, std::uint8_t* destination, std::size_t count) override;

private:
    std::size_t readTile(SectionReader& reader, void* destination, std::size_t sampleSize);

    std::vector<std::uint8_t> tileBuffer_;
};

} // namespace Vemar::Glimmet
