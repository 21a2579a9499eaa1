#include "tools/demo/run/HeadAndTail.h"

#include <algorithm>
#include <cstring>

namespace Vemar::Demo {

namespace {

// The stream's own copies of the two parts, each with one byte beside it.
constexpr std::size_t kHeadKept = HeadAndTail::HeadBytes + 1;
constexpr std::size_t kTailKept = HeadAndTail::TailBytes + 1;

// Line ends in [data, data + size): every "\n", and every "\r" not followed by one; a "\r" at the end
// counts when endsLine says the byte after it does not make it a "\r\n". memchr rather than a loop
// of our own: a stream of gigabytes passes through here.
uint64_t lineEndsIn(const char* data, std::size_t size, bool lastReturnEnds)
{
    uint64_t ends = 0;
    const char* end = data + size;
    for (const char* at = data; at < end; ++at) {
        at = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
        if (at == nullptr)
            break;
        ++ends;
    }
    for (const char* at = data; at < end; ++at) {
        at = static_cast<const char*>(std::memchr(at, '\r', std::size_t(end - at)));
        if (at == nullptr)
            break;
        if (at + 1 < end ? at[1] != '\n' : lastReturnEnds)
            ++ends;
    }
    return ends;
}

// Whether text[at] ends a line, the byte after it known (at + 1 < size) or the stream's end.
bool endsLine(const std::string& text, std::size_t at)
{
    return text[at] == '\n' || (text[at] == '\r' && (at + 1 >= text.size() || text[at + 1] != '\n'));
}

} // namespace

void HeadAndTail::add(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    if (lastIsReturn_ && data[0] != '\n')
        ++lineEnds_;
    lineEnds_ += lineEndsIn(data, size, false);
    lastIsReturn_ = data[size - 1] == '\r';
    if (head_.size() < kHeadKept)
        head_.append(data, std::min(size, kHeadKept - head_.size()));
    if (size >= kTailKept) {
        tail_.assign(data + size - kTailKept, kTailKept);
    } else {
        tail_.append(data, size);
        if (tail_.size() > 2 * kTailKept)
            tail_.erase(0, tail_.size() - kTailKept);
    }
    size_ += size;
}

HeadAndTail::Kept HeadAndTail::kept() const
{
    Kept kept;
    if (size_ <= HeadBytes + TailBytes) {
        kept.head = head_.substr(0, std::min<uint64_t>(size_, HeadBytes));
        if (size_ > HeadBytes)
            kept.head += tail_.substr(tail_.size() - std::size_t(size_ - HeadBytes));
        return kept;
    }
    // The head up to its last line end; the byte after it is known.
    std::size_t headEnd = HeadBytes;
    for (std::size_t at = HeadBytes; at-- > 0;)
        if (endsLine(head_, at)) {
            headEnd = at + 1;
            break;
        }
    // The tail from its first line start, the byte before it [0] included in the search: one that
    // ends a line starts the tail with a line. An end only at the tail's last byte leaves it whole.
    const std::string tail = tail_.substr(tail_.size() - kTailKept);
    std::size_t tailStart = 1;
    for (std::size_t at = 0; at + 1 < tail.size(); ++at)
        if (endsLine(tail, at)) {
            tailStart = at + 1;
            break;
        }
    kept.head = head_.substr(0, headEnd);
    kept.tail = tail.substr(tailStart);
    kept.leftOutBytes = size_ - kept.head.size() - kept.tail.size();
    const uint64_t all = lineEnds_ + (lastIsReturn_ ? 1 : 0);
    // The head ends at a line end or at no "\r" of its own: counted as the byte after it says.
    const bool headReturnEnds = headEnd < head_.size() && head_[headEnd] != '\n';
    kept.leftOutLines = all - lineEndsIn(kept.head.data(), kept.head.size(), headReturnEnds)
        - lineEndsIn(kept.tail.data(), kept.tail.size(), true);
    return kept;
}

} // namespace Vemar::Demo
