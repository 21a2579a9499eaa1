/*
 * Reads tile samples that are stored as they are and picks the codec object for a tile's codec id.
 * Each read goes straight to the byte reader inside the section reader and returns its count,
 * which may be lower than the count asked for.
 */
#include "thumbnail/codecs/BaseCodec.h"

#include "thumbnail/codecs/VemarLossyCodec.h"
#include "thumbnail/codecs/VemarZipCodec.h"
#include "thumbnail/stream/SectionReader.h"

namespace Vemar::Glimmet {

// The doubles are filled as 64-bit integers, so their bit patterns arrive without any numeric
// conversion.
std::size_t BaseCodec::read64(SectionReader& reader, double* destination, std::size_t count)
{
    static_assert(sizeof(double) == sizeof(std::uint64_t));
    return reader.reader().read64(reinterpret_cast<std::uint64_t*>(destination), count);
}

std::size_t BaseCodec::read32(SectionReader& reader, float* destination, std::size_t count)
{
    static_assert(sizeof(float) == sizeof(std::uint32_t));
    return reader.reader().read32(reinterpret_cast<std::uint32_t*>(destination), count);
}

std::size_t BaseCodec::read16(SectionReader& reader, std::uint16_t* destination, std::size_t count)
{
    return reader.reader().read16(destination, count);
}

std::size_t BaseCodec::read8(SectionReader& reader, std::uint8_t* destination, std::size_t count)
{
    return reader.reader().read8(destination, count);
}

std::shared_ptr<BaseCodec> MakeTileCodec(std::uint8_t codecId)
{
    switch (static_cast<TileCodecId>(codecId)) {
    case TileCodecId::Raw:
        return std::make_shared<BaseCodec>();
    case TileCodecId::Zip:
        return std::make_shared<VemarZipCodec>();
    case TileCodecId::ZipPred:
        return std::make_shared<VemarZipPredCodec>();
    case TileCodecId::Lossy:
        return std::make_shared<VemarLossyCodec>();
    }
    // The cast accepts any byte, so an id such as 4 matches no case and ends here.
    return nullptr;
}

} // namespace Vemar::Glimmet
