// What the demo keeps of a stream read piece by piece: everything while it is short; past that the
// first and last whole lines, with the bytes and lines left out between them counted, a line ending
// at "\n", "\r" or "\r\n", however the pieces fall.

#include "tools/demo/run/HeadAndTail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

using Vemar::Demo::HeadAndTail;

namespace {

constexpr std::size_t kHead = HeadAndTail::HeadBytes;
constexpr std::size_t kTail = HeadAndTail::TailBytes;

// Lines "line N" and a filler to width bytes with its line end, from first on, to bytes in all.
std::string numberedLines(uint64_t first, std::size_t width, std::size_t bytes, const std::string& end = "\n")
{
    std::string text;
    for (uint64_t n = first; text.size() < bytes; ++n) {
        std::string line = "line " + std::to_string(n) + " ";
        line.resize(width - end.size(), '.');
        text += line + end;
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

// 100-byte lines, 1000 of them: the head's last whole line ends at 16300; the tail's first starts at
// the first line start after 100000 - 16384, 83700.
constexpr std::size_t kLinesHeadEnd = kHead / 100 * 100;
constexpr std::size_t kLinesTailStart = (100000 - kTail) / 100 * 100 + 100;

KeptCase linesEndingIn(const char* name, const std::string& end)
{
    const std::string lines = numberedLines(0, 100, 100000, end);
    return {name, lines, lines.substr(0, kLinesHeadEnd), lines.substr(kLinesTailStart), kLinesTailStart - kLinesHeadEnd,
        (kLinesTailStart - kLinesHeadEnd) / 100};
}

std::vector<KeptCase> keptCases()
{
    const std::string fits = numberedLines(0, 100, kHead + kTail);
    const std::string oneLine(100000, 'x');
    const std::string endedLine = std::string(99999, 'x') + "\n";
    const std::string unended = numberedLines(0, 100, 99999);
    // A "\r\n" whose "\r" is the head's last byte: no line end of the head's own, so it stays whole;
    // the "\n" after it is left out and counted. Then 500 lines from 16385, whose first start in
    // the tail (from 66385 - 16384 = 50001) is 16385 + 33700.
    const std::string acrossHead = std::string(kHead - 1, 'a') + "\r\n" + numberedLines(0, 100, 50000);
    const std::size_t acrossHeadTail = kHead + 1 + 33700;
    // A "\r\n" whose "\n" is the tail's first byte: the tail starts after it.
    const std::string acrossTail = numberedLines(0, 100, 50000) + "\r\n" + std::string(kTail - 1, 'b');
    return {
        {"nothing", "", "", "", 0, 0},
        {"a few lines", "first\nsecond\rthird\r\nfourth without an end",
            "first\nsecond\rthird\r\nfourth without an end", "", 0, 0},
        {"as much as both parts", fits, fits, "", 0, 0},
        linesEndingIn("lines ending in \\n", "\n"),
        linesEndingIn("lines ending in \\r", "\r"),
        linesEndingIn("lines ending in \\r\\n", "\r\n"),
        {"no line end at the very end", unended, unended.substr(0, kLinesHeadEnd), unended.substr(kLinesTailStart),
            kLinesTailStart - kLinesHeadEnd, (kLinesTailStart - kLinesHeadEnd) / 100},
        // A part without a line end to cut at stays as it is.
        {"one line without an end", oneLine, oneLine.substr(0, kHead), oneLine.substr(100000 - kTail),
            100000 - kHead - kTail, 0},
        {"one line with its end", endedLine, endedLine.substr(0, kHead), endedLine.substr(100000 - kTail),
            100000 - kHead - kTail, 0},
        {"a \\r\\n across the head's end", acrossHead, acrossHead.substr(0, kHead), acrossHead.substr(acrossHeadTail),
            acrossHeadTail - kHead, 1 + 337},
        {"a \\r\\n across the tail's start", acrossTail, acrossTail.substr(0, kLinesHeadEnd),
            std::string(kTail - 1, 'b'), 50002 - kLinesHeadEnd, (50000 - kLinesHeadEnd) / 100 + 1},
    };
}

// Each case whole, and in pieces of 1, 2, 3 and 4097 bytes: a "\r\n" split between two pieces is one
// line end, a "\r" that ends a piece is one when what comes next is no "\n".
TEST(HeadAndTail, KeepsTheFirstAndLastWholeLinesAndCountsWhatItLeavesOut)
{
    for (const KeptCase& c : keptCases()) {
        for (const std::size_t piece :
            {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4097)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + (piece == 0 ? "all" : std::to_string(piece)));
            HeadAndTail kept;
            const std::size_t step = piece == 0 ? std::max<std::size_t>(c.written.size(), 1) : piece;
            for (std::size_t at = 0; at < c.written.size(); at += step)
                kept.add(c.written.data() + at, std::min(step, c.written.size() - at));
            const HeadAndTail::Kept got = kept.kept();
            EXPECT_EQ(got.head, c.head);
            EXPECT_EQ(got.tail, c.tail);
            EXPECT_EQ(got.leftOutBytes, c.leftOutBytes);
            EXPECT_EQ(got.leftOutLines, c.leftOutLines);
            EXPECT_EQ(kept.bytes(), c.written.size());
        }
    }
}

// 64 MiB in pieces of 64 KiB, as the pipe gives them, its lines ending in turn in "\n", "\r" and
// "\r\n": the first and last lines are kept and every other line counted.
TEST(HeadAndTail, CountsTheLinesOfALongStream)
{
    constexpr std::size_t kPiece = std::size_t(64) << 10;
    constexpr std::size_t kPieces = 1024;
    // 64-byte lines, ends in turn: 512 lines in 32 KiB, the pattern whole in 3 x 32 KiB.
    std::string lines;
    const char* const ends[] = {"\n", "\r", "\r\n"};
    for (std::size_t n = 0; lines.size() < 3 * kPiece / 2; ++n) {
        const std::string end = ends[n % 3];
        std::string line = "line " + std::to_string(n) + " ";
        line.resize(64 - end.size(), '.');
        lines += line + end;
    }
    const std::string twice = lines + lines;
    HeadAndTail kept;
    for (std::size_t i = 0; i < kPieces; ++i)
        kept.add(twice.data() + i * kPiece % lines.size(), kPiece);
    const uint64_t total = uint64_t(kPiece) * kPieces;
    const HeadAndTail::Kept got = kept.kept();
    EXPECT_EQ(got.head, lines.substr(0, kHead / 64 * 64));
    EXPECT_EQ(got.tail, twice.substr((total - kTail) % lines.size(), kTail));
    EXPECT_EQ(got.leftOutBytes, total - got.head.size() - got.tail.size());
    EXPECT_EQ(got.leftOutLines, (total - got.head.size() - got.tail.size()) / 64);
}

} // namespace
