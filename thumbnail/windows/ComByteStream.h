#pragma once

#include "thumbnail/stream/ByteStream.h"

#include <objidl.h>

namespace Vemar::Glimmet::Windows {

// The shell's stream (or a FileStream) as the document reader's ByteStream; holds one reference.
class ComByteStream : public ByteStream
{
public:
    explicit ComByteStream(IStream* stream);
    ~ComByteStream() override;
    ComByteStream(const ComByteStream&) = delete;
    ComByteStream& operator=(const ComByteStream&) = delete;

    bool size(std::uint64_t& bytes) override;
    bool position(std::uint64_t& offset) override;
    bool seek(std::uint64_t offset) override;
    bool read(void* destination, std::size_t count, std::size_t& delivered) override;

private:
    IStream* stream_;
};

} // namespace Vemar::Glimmet::Windows
