#pragma once

#include <cstddef>
#include <cstdint>

namespace Vemar::Glimmet {

// The few stream operations the document reader needs, shaped after IStream so that the COM layer
// can adapt the shell's stream with one small class while the reader itself stays portable and is
// tested natively. Positions are absolute byte offsets from the start of the document.
class ByteStream
{
public:
    virtual ~ByteStream() = default;

    // Total length in bytes (IStream::Stat). False when the length cannot be told.
    virtual bool size(std::uint64_t& bytes) = 0;
    // Current position (IStream::Seek by 0 from the current position).
    virtual bool position(std::uint64_t& offset) = 0;
    // Moves to an absolute position (IStream::Seek from the start); false when refused.
    virtual bool seek(std::uint64_t offset) = 0;
    // Reads up to count bytes at the current position and advances by what was delivered; fewer
    // bytes, also none, mean the end of the stream. False only for a failing stream (an IStream
    // result other than S_OK and S_FALSE).
    virtual bool read(void* destination, std::size_t count, std::size_t& delivered) = 0;
};

} // namespace Vemar::Glimmet
