#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The pixels a GIF frame's compressed pixels give, counted as Qt's reader decodes them and never
// kept: LZW codes of a growing width, least significant bit first, fed a sub-block at a time. Each
// entry of the code table (4096 at most) holds its string's length and how many of its indices are
// of each kind the demo tells apart (past the palette, made black, transparent), so a code costs
// the same whatever its string's length. Memory: the table alone. A sink, when given, is told the
// indices themselves as they decode, each string spelled out from the table. One thread at a time.

namespace Vemar::Demo {

// What the counter is told of the frame.
struct LzwFrame
{
    int minimumCodeSize = 0; // the byte ahead of the frame's sub-blocks
    int64_t pixels = 0; // its width x height: the count stops there
    int paletteEntries = 0; // of the palette its indices take; 0 when the file has none
    // Without a palette Qt's reader makes the indices up to this one black (the entries the
    // screen's flags count) and those past it white; -1 with a palette.
    int blackUpTo = -1;
    int transparentIndex = -1; // or -1 for none
};

// Pixels of each kind among some pixels' indices.
struct LzwIndexKinds
{
    int64_t pastPalette = 0; // an index past the palette's entries, the transparent index aside
    int64_t black = 0; // of those, one Qt's reader makes black
    int64_t transparent = 0; // the transparent index

    LzwIndexKinds& operator+=(const LzwIndexKinds& other);
};

// What a frame's compressed pixels decode to.
struct LzwPixelCount
{
    int64_t pixels = 0; // at most the frame's
    // They stop at a code their table does not hold rather than at their end.
    bool undecodable = false;
    LzwIndexKinds kinds;
};

class LzwPixelCounter
{
public:
    explicit LzwPixelCounter(const LzwFrame& frame);

    // Told the indices of the frame's pixels as they decode, in the order the frame stores them and
    // no further than its last pixel, a byte wide as Qt's reader keeps them.
    using IndexSink = std::function<void(const uint8_t* indices, int64_t count)>;
    void setIndexSink(IndexSink sink) { sink_ = std::move(sink); }

    // The next bytes of the frame's sub-blocks, without their length bytes.
    void feed(const uint8_t* bytes, int64_t count);
    const LzwPixelCount& count() const { return count_; }

private:
    // A string of the table: its first and last index, its length and kinds; the string of its
    // prefix code and its last index make it.
    struct Entry
    {
        uint16_t prefix = 0;
        uint16_t last = 0;
        uint16_t first = 0;
        int32_t length = 0;
        LzwIndexKinds kinds;
    };

    bool finished() const;
    void restart();
    LzwIndexKinds kindOf(int index) const;
    Entry literal(int index) const;
    Entry entry(int code) const;
    void take(int code);
    void add(int code, const Entry& string);

    const LzwFrame frame_;
    int clear_ = 0;
    int codeBits_ = 0;
    int nextCode_ = 0;
    int widerAt_ = 0;
    int previous_ = 0;
    bool needFirst_ = true;
    bool ended_ = false;
    uint32_t accumulated_ = 0;
    int bits_ = 0;
    LzwPixelCount count_;
    std::vector<Entry> table_;
    IndexSink sink_;
    std::vector<uint8_t> spelled_; // a string's indices, for the sink
};

} // namespace Vemar::Demo
