#pragma once

#include "thumbnail/stream/ByteStream.h"

#include <cstdint>
#include <vector>

namespace Vemar::Glimmet {

// A ByteStream over bytes in memory: a document held by the caller (a view, which must outlive the
// stream) or one the stream owns. Used natively by tests, benchmarks and the fuzz target.
class MemoryByteStream : public ByteStream
{
public:
    MemoryByteStream(const std::uint8_t* data, std::size_t size);
    explicit MemoryByteStream(std::vector<std::uint8_t> bytes);

    bool size(std::uint64_t& bytes) override;
    bool position(std::uint64_t& offset) override;
    bool seek(std::uint64_t offset) override;
    bool read(void* destination, std::size_t count, std::size_t& delivered) override;

private:
    std::vector<std::uint8_t> owned_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t position_ = 0;
};

} // namespace Vemar::Glimmet
