#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vemar::Glimmet {

class SectionReader;

// Codec ids of the coded tile stores.
enum class TileCodecId : std::uint8_t
{
    Raw = 0,
    Zip = 1,
    ZipPred = 2,
    Lossy = 3,
};

// A tile codec turns the bytes behind a tile record's length field into samples. Each read takes
// the section reader to read from (already bounded to the record), the destination and the number
// of samples N wanted, and returns the number of whole samples delivered. 8- and 16-bit samples are
// unsigned integers, 32- and 64-bit samples IEEE floats.
//
// The base class is the raw codec: the samples are stored as they are, little-endian.
class BaseCodec
{
public:
    virtual ~BaseCodec() = default;

    virtual std::size_t read64(SectionReader& reader, double* destination, std::size_t count);
    virtual std::size_t read32(SectionReader& reader, float* destination, std::size_t count);
    virtual std::size_t read16(SectionReader& reader, std::uint16_t* destination, std::size_t count);
    virtual std::size_t read8(SectionReader& reader, std::uint8_t* destination, std::size_t count);
};

// A new codec of the given kind; null for ids the reader does not know.
std::shared_ptr<BaseCodec> MakeTileCodec(std::uint8_t codecId);

} // namespace Vemar::Glimmet
