#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The beginning and the end of a stream read piece by piece, kept in bounded memory however long it
// runs: everything while it fits in HeadBytes + TailBytes; past that the first and the last whole
// lines within HeadBytes and TailBytes of its two ends (a part without a line end to cut at stays as
// it is), with the bytes and the lines between them counted. A line ends at "\n", "\r" or "\r\n",
// one end each, as a terminal shows them. Not thread-safe.

namespace Vemar::Demo {

class HeadAndTail
{
public:
    static constexpr std::size_t HeadBytes = std::size_t(16) << 10;
    static constexpr std::size_t TailBytes = std::size_t(16) << 10;

    struct Kept
    {
        std::string head; // everything, when it fits
        std::string tail;
        uint64_t leftOutBytes = 0;
        uint64_t leftOutLines = 0; // the line ends among them
    };

    void add(const char* data, std::size_t size);
    // What is kept of everything added so far, the stream taken as ending there.
    Kept kept() const;
    uint64_t bytes() const { return size_; }

private:
    // The first HeadBytes and the byte after them, which says whether a "\r" that ends them is half
    // of a "\r\n".
    std::string head_;
    // The last TailBytes and the byte before them, which says whether they start a line; up to twice
    // that, so that small pieces are not moved each time.
    std::string tail_;
    uint64_t size_ = 0;
    // Every "\n", and every "\r" that the next byte does not make a "\r\n".
    uint64_t lineEnds_ = 0;
    // The last byte added was a "\r": a line end unless a "\n" comes next.
    bool lastIsReturn_ = false;
};

} // namespace Vemar::Demo
