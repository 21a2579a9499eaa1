#pragma once

// Streams for the reader's tests: a memory stream that counts the calls the reader makes and can be
// told to fail a read, a seek or its size at a chosen point.

#include "thumbnail/stream/MemoryByteStream.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace VemarTest {

class ScriptedStream : public Vemar::Glimmet::MemoryByteStream
{
public:
    explicit ScriptedStream(std::vector<std::uint8_t> bytes)
        : MemoryByteStream(std::move(bytes))
    { }

    bool size(std::uint64_t& bytes) override
    {
        if (failSize)
            return false;
        return MemoryByteStream::size(bytes);
    }
    bool seek(std::uint64_t offset) override
    {
        ++seeks;
        if (offset >= failSeeksFrom)
            return false;
        return MemoryByteStream::seek(offset);
    }
    bool read(void* destination, std::size_t count, std::size_t& delivered) override
    {
        ++reads;
        std::uint64_t at = 0;
        MemoryByteStream::position(at);
        if (at + count > failReadsBeyond) {
            delivered = 0;
            return false;
        }
        // Deliver little at a time when asked to, as some streams do.
        if (maxPerRead != 0 && count > maxPerRead)
            count = maxPerRead;
        return MemoryByteStream::read(destination, count, delivered);
    }

    bool failSize = false;
    std::uint64_t failSeeksFrom = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t failReadsBeyond = std::numeric_limits<std::uint64_t>::max();
    std::size_t maxPerRead = 0;
    int seeks = 0;
    int reads = 0;
};

} // namespace VemarTest
