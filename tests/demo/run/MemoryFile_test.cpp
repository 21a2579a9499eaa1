// What the demo keeps of Tendril's standard error: everything while it is short; past that the
// first and last whole lines, with the bytes and lines left out between them counted, and the file
// itself trimmed as it grows, so that a child that prints in a loop costs a bounded part of memory.

#include "tools/demo/run/MemoryFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

using Vemar::Demo::MemoryFile;

namespace {

constexpr std::size_t kHead = MemoryFile::HeadBytes;
constexpr std::size_t kTail = MemoryFile::TailBytes;

// The file opened as a child opens it, through pathForChild.
class ChildEnd
{
public:
    explicit ChildEnd(const MemoryFile& file)
        : descriptor_(::open(file.pathForChild().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    { }
    ~ChildEnd()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    ChildEnd(const ChildEnd&) = delete;
    ChildEnd& operator=(const ChildEnd&) = delete;

    bool write(const std::string& text) const
    {
        return descriptor_ >= 0 && ::write(descriptor_, text.data(), text.size()) == ssize_t(text.size());
    }

private:
    int descriptor_;
};

uint64_t lineEnds(const std::string& text)
{
    return uint64_t(std::count(text.begin(), text.end(), '\n'));
}

// Lines "line N" and a filler to width bytes with its line end, from first on, to bytes in all.
std::string numberedLines(uint64_t first, std::size_t width, std::size_t bytes)
{
    std::string text;
    for (uint64_t n = first; text.size() < bytes; ++n) {
        std::string line = "line " + std::to_string(n) + " ";
        line.resize(width - 1, '.');
        text += line + "\n";
    }
    text.resize(bytes);
    return text;
}

struct KeptCase
{
    const char* name;
    std::string written;
    std::string head;
    std::string tail;
    uint64_t leftOutBytes;
    uint64_t leftOutLines;
};

TEST(MemoryFile, KeepsTheFirstAndLastWholeLinesAndCountsWhatItLeavesOut)
{
    const std::string fits = numberedLines(0, 100, kHead + kTail);
    // 100-byte lines: the head's last whole line ends at 16300, the tail's first starts at the
    // line end after size - 16384.
    const std::string lines = numberedLines(0, 100, 100000);
    const std::size_t headEnd = kHead / 100 * 100;
    const std::size_t tailStart = (100000 - kTail) / 100 * 100 + 100;
    const std::string oneLine(100000, 'x');
    const std::string endedLine = std::string(99999, 'x') + "\n";
    const KeptCase cases[] = {
        {"nothing", "", "", "", 0, 0},
        {"a few lines", "first\nsecond\nthird without an end", "first\nsecond\nthird without an end", "", 0, 0},
        {"as much as both parts", fits, fits, "", 0, 0},
        {"lines past both parts", lines, lines.substr(0, headEnd), lines.substr(tailStart), tailStart - headEnd,
            (tailStart - headEnd) / 100},
        // A part without a line end to cut at stays as it is.
        {"one line without an end", oneLine, oneLine.substr(0, kHead), oneLine.substr(100000 - kTail),
            100000 - kHead - kTail, 0},
        {"one line with its end", endedLine, endedLine.substr(0, kHead), endedLine.substr(100000 - kTail),
            100000 - kHead - kTail, 0},
    };
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file;
        ASSERT_TRUE(file.isOpen());
        const ChildEnd child(file);
        ASSERT_TRUE(c.written.empty() || child.write(c.written));
        const MemoryFile::Kept kept = file.kept();
        EXPECT_EQ(kept.head, c.head);
        EXPECT_EQ(kept.tail, c.tail);
        EXPECT_EQ(kept.leftOutBytes, c.leftOutBytes);
        EXPECT_EQ(kept.leftOutLines, c.leftOutLines);
        EXPECT_EQ(kept.head.size() + kept.tail.size() + kept.leftOutBytes, c.written.size());
    }
}

// A child that prints 64 MiB in a loop: the file's thread trims it as it grows, so that it never
// holds more than the two parts and a granule once the thread has looked; what is kept at the end
// is the first and last lines, with every other byte and line counted.
TEST(MemoryFile, AChildThatPrintsInALoopCostsNoMoreThanTheBound)
{
    constexpr std::size_t kWritten = std::size_t(64) << 20;
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    constexpr uint64_t kBound = kHead + kTail + 2 * MemoryFile::Granule;
    constexpr std::size_t kWidth = 64;
    MemoryFile file;
    ASSERT_TRUE(file.isOpen());
    const ChildEnd child(file);
    uint64_t mostHeld = 0;
    std::string first;
    std::string last;
    for (std::size_t written = 0; written < kWritten; written += kChunk) {
        const std::string chunk = numberedLines(written / kWidth, kWidth, kChunk);
        ASSERT_TRUE(child.write(chunk));
        ASSERT_TRUE(file.settle());
        mostHeld = std::max(mostHeld, file.heldBytes());
        if (written == 0)
            first = chunk;
        last = chunk;
    }
    EXPECT_LE(mostHeld, kBound);

    const MemoryFile::Kept kept = file.kept();
    EXPECT_EQ(kept.head, first.substr(0, kHead / kWidth * kWidth));
    EXPECT_EQ(kept.tail, last.substr(kChunk - kTail));
    EXPECT_EQ(kept.head.size() + kept.tail.size() + kept.leftOutBytes, kWritten);
    EXPECT_EQ(lineEnds(kept.head) + lineEnds(kept.tail) + kept.leftOutLines, kWritten / kWidth);
    EXPECT_LE(file.heldBytes(), kBound);
}

// A child's open cuts the file short (O_TRUNC): what a run before it wrote is neither kept nor
// counted.
TEST(MemoryFile, AChildsOpenStartsItAfresh)
{
    MemoryFile file;
    {
        const ChildEnd earlier(file);
        ASSERT_TRUE(earlier.write(numberedLines(0, 100, 200000)));
        ASSERT_TRUE(file.settle());
    }
    const ChildEnd child(file);
    ASSERT_TRUE(child.write("only this\n"));
    const MemoryFile::Kept kept = file.kept();
    EXPECT_EQ(kept.head, "only this\n");
    EXPECT_EQ(kept.tail, "");
    EXPECT_EQ(kept.leftOutBytes, 0u);
    EXPECT_EQ(kept.leftOutLines, 0u);
}

} // namespace
