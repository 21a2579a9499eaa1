#include "tools/demo/readers/LzwPixelCounter.h"

#include <algorithm>

namespace Vemar::Demo {

namespace {

// Qt's reader takes no code size past its table's 12 bits.
constexpr int kMostCodeBits = 12;
constexpr int kTableSize = 1 << kMostCodeBits;

} // namespace

LzwIndexKinds& LzwIndexKinds::operator+=(const LzwIndexKinds& other)
{
    pastPalette += other.pastPalette;
    black += other.black;
    transparent += other.transparent;
    return *this;
}

LzwPixelCounter::LzwPixelCounter(const LzwFrame& frame)
    : frame_(frame)
{
    if (frame.minimumCodeSize < 0 || frame.minimumCodeSize > kMostCodeBits) {
        count_.undecodable = true;
        return;
    }
    clear_ = 1 << frame.minimumCodeSize;
    restart();
    table_.resize(kTableSize);
}

void LzwPixelCounter::feed(const uint8_t* bytes, int64_t count)
{
    for (int64_t i = 0; i < count && !finished(); ++i) {
        accumulated_ |= uint32_t(bytes[i]) << bits_;
        bits_ += 8;
        while (bits_ >= codeBits_ && !finished()) {
            const int code = int(accumulated_ & ((1u << codeBits_) - 1));
            accumulated_ >>= codeBits_;
            bits_ -= codeBits_;
            take(code);
        }
    }
}

bool LzwPixelCounter::finished() const
{
    return ended_ || count_.undecodable || count_.pixels >= frame_.pixels;
}

void LzwPixelCounter::restart()
{
    codeBits_ = frame_.minimumCodeSize + 1;
    nextCode_ = clear_ + 2;
    widerAt_ = 2 * clear_;
}

// Qt's reader keeps an index a byte wide.
LzwIndexKinds LzwPixelCounter::kindOf(int index) const
{
    index &= 0xFF;
    LzwIndexKinds kinds;
    if (index == frame_.transparentIndex) {
        kinds.transparent = 1;
    } else if (index >= frame_.paletteEntries) {
        kinds.pastPalette = 1;
        kinds.black = index <= frame_.blackUpTo ? 1 : 0;
    }
    return kinds;
}

LzwPixelCounter::Entry LzwPixelCounter::literal(int index) const
{
    Entry e;
    e.last = e.first = uint16_t(index);
    e.length = 1;
    e.kinds = kindOf(index);
    return e;
}

// The string of a code the table holds (or a literal).
LzwPixelCounter::Entry LzwPixelCounter::entry(int code) const
{
    return code < clear_ ? literal(code) : table_[std::size_t(code)];
}

void LzwPixelCounter::take(int code)
{
    if (code == clear_) {
        restart();
        needFirst_ = true;
        return;
    }
    if (code == clear_ + 1) {
        ended_ = true;
        return;
    }
    if (needFirst_) {
        // After a clear code, a literal.
        if (code >= clear_) {
            count_.undecodable = true;
            return;
        }
        needFirst_ = false;
        previous_ = code;
        add(code, literal(code));
        return;
    }
    Entry string;
    const Entry before = entry(previous_);
    if (code < nextCode_) {
        string = entry(code);
    } else if (code == nextCode_ && nextCode_ < kTableSize) {
        // The string of the code before and its own first index.
        string = before;
        string.last = before.first;
        ++string.length;
        string.kinds += kindOf(before.first);
    } else {
        count_.undecodable = true;
        return;
    }
    if (nextCode_ < kTableSize) {
        Entry& made = table_[std::size_t(nextCode_)];
        made = before;
        made.prefix = uint16_t(previous_);
        made.last = string.first;
        ++made.length;
        made.kinds += kindOf(string.first);
        if (++nextCode_ >= widerAt_ && widerAt_ < kTableSize) {
            widerAt_ *= 2;
            ++codeBits_;
        }
    }
    add(code, string);
    previous_ = code;
}

// The pixels of the string of code (the table holds it by now); of one that runs past the frame's
// last pixel, only those up to it. Its indices are spelled out from the table only for those and
// for a sink.
void LzwPixelCounter::add(int code, const Entry& string)
{
    const int64_t room = frame_.pixels - count_.pixels;
    if (string.length <= room && !sink_) {
        count_.pixels += string.length;
        count_.kinds += string.kinds;
        return;
    }
    spelled_.resize(std::size_t(string.length));
    std::size_t at = spelled_.size();
    for (int c = code; at > 0;) {
        const Entry e = entry(c);
        spelled_[--at] = uint8_t(e.last);
        if (c < clear_)
            break;
        c = e.prefix;
    }
    const int64_t taken = std::min<int64_t>(room, int64_t(spelled_.size() - at));
    if (string.length <= room) {
        count_.kinds += string.kinds;
    } else {
        for (int64_t i = 0; i < taken; ++i)
            count_.kinds += kindOf(spelled_[at + std::size_t(i)]);
    }
    count_.pixels += taken;
    if (sink_ && taken > 0)
        sink_(spelled_.data() + at, taken);
}

} // namespace Vemar::Demo
