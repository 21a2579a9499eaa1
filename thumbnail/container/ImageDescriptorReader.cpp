/*
 * Finds the colour profile embedded in an image descriptor and inflates it. The descriptor's
 * leading fields are read only to learn where its chunks begin; the profile chunk then holds a
 * length and a zlib stream. A missing or refused profile gives null, while errors thrown by the
 * readers or zlib pass through to the caller.
 */
#include "thumbnail/container/ImageDescriptorReader.h"

#include "thumbnail/container/ChunkDirectory.h"
#include "thumbnail/codecs/VemarZipCodec.h"

#include <utility>
#include <vector>

namespace Vemar::Glimmet {

namespace {

// DEFLATE cannot expand data more than 1032-fold; a profile longer than that bound for its chunk can
// never be read whole, so there is no point in allocating for it.
constexpr std::uint64_t MaxInflateRatio = 1032;
constexpr std::uint64_t ZlibOverhead = 64;

} // namespace

CMM::ProfileData::ptr_t ReadImageDescriptor(SectionReader& section, const ReaderLimits& limits)
{
    const ChunkDirectory directory = ReadChunkDirectory(section);
    section.seekRelative(0);
    StreamReader& reader = section.reader();
    // The name varies in length, so the payload's start must be found by reading past it and the
    // 17 bytes of fixed fields behind it.
    reader.ReadUtf16Name();
    reader.readU32();
    reader.readU32();
    reader.readU32();
    reader.readU8();
    reader.readU32();
    const std::uint64_t payloadBase = section.relativePosition();

    const ChunkEntry* entry = directory.findFirst(IccProfileChunk);
    if (entry == nullptr)
        return nullptr;
    SectionReader chunk = OpenChunk(section, directory, payloadBase, *entry);
    CMM::ProfileData::ptr_t profile;
    // The result can be ignored, since profile stays null when the read returns false.
    ReadEmbeddedProfile(chunk, profile, limits);
    return profile;
}

bool ReadEmbeddedProfile(SectionReader& chunk, CMM::ProfileData::ptr_t& profile, const ReaderLimits& limits)
{
    chunk.seekRelative(0);
    const std::uint32_t length = chunk.reader().readU32();
    const std::uint64_t compressed = chunk.size() - 4;
    // With 100 compressed bytes, lengths up to 100 * 1032 + 64 = 103264 pass, if the limit allows
    // them. The test comes before the allocation.
    if (length == 0 || length > limits.maxProfileBytes || length > compressed * MaxInflateRatio + ZlibOverhead)
        return false;

    std::vector<std::uint8_t> bytes(length);
    VemarZipPredCodec codec;
    // The reader stands right behind the length field, where the stream begins. A short result
    // leaves the caller's profile untouched.
    if (codec.read8(chunk, bytes.data(), bytes.size()) != length)
        return false;
    profile = std::make_shared<CMM::ProfileData>(std::move(bytes));
    return true;
}

} // namespace Vemar::Glimmet
