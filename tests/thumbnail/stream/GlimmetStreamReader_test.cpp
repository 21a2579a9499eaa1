/*
 * Checks how StreamReader and SectionReader deliver values, keep their position and report
 * failures. ScriptedStream supplies the bytes and can be told to read short, to fail or to hide
 * its size, and it counts the calls that reach it. Two families of reads behave differently at the
 * end of the data: small reads such as readU32 throw, while bulk reads such as read32 return the
 * number of whole elements they got. failureText turns the thrown message into a string, which
 * tells damage, reading beyond the end and a failing stream apart.
 */
#include "thumbnail/stream/ReaderErrors.h"
#include "thumbnail/stream/SectionReader.h"
#include "thumbnail/stream/StreamReader.h"

#include "thumbnail/FailureText.h"
#include "thumbnail/TestStreams.h"
#include "thumbnail/VemarWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>

namespace {

using namespace Vemar::Glimmet;
using VemarTest::Bytes;
using VemarTest::ByteWriter;
using VemarTest::failureText;
using VemarTest::ScriptedStream;

// Returned as ScriptedStream so that a test can set its failures and read its counters while a
// reader holds it too.
std::shared_ptr<ScriptedStream> streamOf(const Bytes& bytes)
{
    return std::make_shared<ScriptedStream>(bytes);
}

// Neighbouring bytes differ by 7 (modulo 256), so a read that is off by one is noticed. The
// pattern repeats after 256 bytes.
Bytes counting(std::size_t n)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(StreamReaderTest, SmallReadsAreLittleEndian)
{
    ByteWriter w;
    // The mixed widths put values at odd offsets: the uint16 at 1, the uint32 at 3, the uint64 at
    // 7. The total is 28 bytes, which the final position must equal.
    w.u8(0xAB).u16(0x1234).u32(0xDEADBEEF).u64(0x0102030405060708ull).f32(1.5f).f64(-2.25).i8(-3);
    StreamReader reader(streamOf(w.data()));
    EXPECT_EQ(reader.readU8(), 0xAB);
    EXPECT_EQ(reader.readU16(), 0x1234);
    EXPECT_EQ(reader.readU32(), 0xDEADBEEFu);
    EXPECT_EQ(reader.readU64(), 0x0102030405060708ull);
    EXPECT_EQ(reader.readF32(), 1.5f);
    EXPECT_EQ(reader.readF64(), -2.25);
    EXPECT_EQ(reader.readI8(), -3);
    EXPECT_EQ(reader.position(), w.data().size());
}

TEST(StreamReaderTest, ValuesAcrossRefillBoundariesAndShortReadingStreams)
{
    // 255 filler bytes put a uint64 across the first 256-byte refill; the stream delivers 3 bytes per
    // call, so every refill is short.
    ByteWriter w;
    for (int i = 0; i < 255; ++i)
        w.u8(static_cast<std::uint8_t>(i));
    // The lowest byte, 0x88, sits at offset 255 and the other seven follow from 256 on, so the
    // reader must keep the byte it has while it refills.
    w.u64(0x1122334455667788ull).u32(0xCAFEF00D);
    auto stream = streamOf(w.data());
    stream->maxPerRead = 3;
    StreamReader reader(stream);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(reader.readU8(), i);
    EXPECT_EQ(reader.readU64(), 0x1122334455667788ull);
    EXPECT_EQ(reader.readU32(), 0xCAFEF00Du);
}

TEST(StreamReaderTest, Varints)
{
    // Each byte carries 7 bits, lowest group first, and its high bit says that another follows: AC
    // 02 is 0x2C + (2 << 7) = 44 + 256 = 300. The last case is a zero spread over five bytes; it
    // is accepted, and all five are consumed.
    const struct
    {
        Bytes bytes;
        std::uint32_t value;
    } cases[] = {
        {{0x00}, 0},
        {{0x7F}, 127},
        {{0x80, 0x01}, 128},
        {{0xAC, 0x02}, 300},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFFu},
        {{0x80, 0x80, 0x80, 0x80, 0x00}, 0},
    };
    for (const auto& c : cases) {
        StreamReader reader(streamOf(c.bytes));
        EXPECT_EQ(reader.ReadVarint(), c.value);
        EXPECT_EQ(reader.position(), c.bytes.size());
    }
}

TEST(StreamReaderTest, VarintOfMoreThanFiveBytesIsDamage)
{
    // The fifth byte still announces another one. The sixth is present, so the failure must be
    // damage and not a read beyond the end.
    StreamReader reader(streamOf({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}));
    EXPECT_EQ(failureText([&] { reader.ReadVarint(); }), DamagedFileText);
}

TEST(StreamReaderTest, Names)
{
    {
        ByteWriter w;
        // The number after the name shows that reading stops right behind its zero unit.
        w.name(u"Layer \u00e9").u32(7);
        StreamReader reader(streamOf(w.data()));
        EXPECT_EQ(reader.ReadUtf16Name(), u"Layer \u00e9");
        EXPECT_EQ(reader.readU32(), 7u);
    }
    {
        // 256 units without a zero unit: empty, and all 512 bytes consumed.
        ByteWriter w;
        for (int i = 0; i < 256; ++i)
            w.u16(u'x');
        w.u32(9);
        StreamReader reader(streamOf(w.data()));
        EXPECT_EQ(reader.ReadUtf16Name(), u"");
        EXPECT_EQ(reader.position(), 512u);
        EXPECT_EQ(reader.readU32(), 9u);
    }
    {
        // The zero unit as the 256th unit still ends the name.
        ByteWriter w;
        for (int i = 0; i < 255; ++i)
            w.u16(u'y');
        w.u16(0);
        StreamReader reader(streamOf(w.data()));
        EXPECT_EQ(reader.ReadUtf16Name(), std::u16string(255, u'y'));
    }
}

TEST(StreamReaderTest, SmallReadPastTheEndFails)
{
    // Each stream is one byte shorter than the value asked for, so part of the value being there
    // must not be enough.
    const struct
    {
        std::size_t size;
        int width;
    } cases[] = {{0, 1}, {1, 2}, {3, 4}, {7, 8}};
    for (const auto& c : cases) {
        StreamReader reader(streamOf(counting(c.size)));
        const std::string text = failureText([&] {
            switch (c.width) {
            case 1:
                reader.readU8();
                break;
            case 2:
                reader.readU16();
                break;
            case 4:
                reader.readU32();
                break;
            default:
                reader.readU64();
            }
        });
        EXPECT_EQ(text, ReadBeyondText) << c.size;
    }
    // The second unit has one of its two bytes.
    StreamReader truncatedName(streamOf({'a', 0, 'b'}));
    EXPECT_EQ(failureText([&] { truncatedName.ReadUtf16Name(); }), ReadBeyondText);
    // Both bytes announce another one and the stream then ends: that is reading beyond the end,
    // not damage, as five bytes were not reached.
    StreamReader truncatedVarint(streamOf({0x80, 0x80}));
    EXPECT_EQ(failureText([&] { truncatedVarint.ReadVarint(); }), ReadBeyondText);
}

TEST(StreamReaderTest, BulkReadsDeliverWholeElements)
{
    const Bytes bytes = counting(1000);
    // expected is the smaller of count and (1000 - start) / elementSize, rounded down: 600
    // elements of 2 bytes from offset 1 give 999 / 2 = 499, and 4-byte elements from 997 give 3 /
    // 4 = 0.
    const struct
    {
        std::size_t elementSize;
        std::size_t count;
        std::size_t start;
        std::size_t expected;
    } cases[] = {
        {1, 1000, 0, 1000},
        {2, 500, 0, 500},
        {2, 600, 1, 499},
        {4, 250, 3, 249},
        {8, 200, 5, 124},
        {8, 10, 990, 1},
        {4, 4, 997, 0},
        {1, 10, 1000, 0},
        {8, 3, 0, 3},
    };
    for (const auto& c : cases) {
        // How the stream cuts up its data must not change the result. 5 bytes a call splits
        // elements of 2, 4 and 8 bytes between calls, and 300 is more than the 256-byte buffer
        // holds.
        for (std::size_t perRead : {std::size_t(0), std::size_t(5), std::size_t(300)}) {
            auto stream = streamOf(bytes);
            stream->maxPerRead = perRead;
            StreamReader reader(stream);
            ASSERT_TRUE(reader.seek(c.start));
            Bytes out(c.count * c.elementSize + 8, 0xEE);
            std::size_t got = 0;
            switch (c.elementSize) {
            case 1:
                got = reader.read8(out.data(), c.count);
                break;
            case 2:
                got = reader.read16(reinterpret_cast<std::uint16_t*>(out.data()), c.count);
                break;
            case 4:
                got = reader.read32(reinterpret_cast<std::uint32_t*>(out.data()), c.count);
                break;
            default:
                got = reader.read64(reinterpret_cast<std::uint64_t*>(out.data()), c.count);
            }
            ASSERT_EQ(got, c.expected) << c.elementSize << " " << c.count << " " << c.start << " per read " << perRead;
            EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + c.start, got * c.elementSize));
            // The position moves by whole elements: one 8-byte element from 990 leaves it at 998,
            // with two bytes unread.
            EXPECT_EQ(reader.position(), c.start + got * c.elementSize);
        }
    }
}

TEST(StreamReaderTest, PartialElementStaysForTheNextRead)
{
    // A bulk read of 16-bit elements that stops on an odd byte leaves it to the next small read.
    const Bytes bytes = counting(601);
    StreamReader reader(streamOf(bytes));
    std::vector<std::uint16_t> out(400);
    // 601 bytes hold 300 whole elements; byte 600 is left over and must be neither lost nor
    // skipped.
    ASSERT_EQ(reader.read16(out.data(), out.size()), 300u);
    EXPECT_EQ(reader.readU8(), bytes[600]);
}

TEST(StreamReaderTest, SeeksInsideTheBufferDoNotTouchTheStream)
{
    auto stream = streamOf(counting(600));
    StreamReader reader(stream);
    ASSERT_TRUE(reader.seek(10));
    EXPECT_EQ(reader.readU8(), counting(600)[10]);
    // The counters are taken after the first read, so filling the buffer is not counted against
    // the seeks that follow.
    const int seeks = stream->seeks;
    const int reads = stream->reads;
    // Backwards and forwards inside the 256 buffered bytes.
    ASSERT_TRUE(reader.seek(200));
    EXPECT_EQ(reader.readU8(), counting(600)[200]);
    ASSERT_TRUE(reader.seek(11));
    EXPECT_EQ(reader.readU8(), counting(600)[11]);
    EXPECT_EQ(stream->seeks, seeks);
    EXPECT_EQ(stream->reads, reads);
    // Beyond the buffer the stream is asked again.
    ASSERT_TRUE(reader.seek(500));
    EXPECT_EQ(reader.readU8(), counting(600)[500]);
    EXPECT_GT(stream->reads, reads);
}

TEST(StreamReaderTest, FailingStreamIsAReadError)
{
    {
        auto stream = streamOf(counting(100));
        stream->failReadsBeyond = 50;
        StreamReader reader(stream);
        ASSERT_TRUE(reader.seek(40));
        // Bytes 40 to 43 lie before 50, yet the read must fail, because the refill reads ahead for
        // the buffer and meets the failing range. The error differs from the one for the end of
        // the data.
        EXPECT_EQ(failureText([&] { reader.readU32(); }), ReadErrorText);
    }
    {
        // A refill whose seek is refused must not read from wherever the stream stands.
        auto stream = streamOf(counting(1000));
        stream->failSeeksFrom = 1;
        StreamReader reader(stream);
        // A refused seek returns false and leaves the position where it was, so the next read
        // still gives byte 0.
        EXPECT_FALSE(reader.seek(600));
        EXPECT_EQ(reader.position(), 0u);
        EXPECT_EQ(reader.readU8(), counting(1000)[0]);
        std::uint8_t scratch[300];
        // 300 bytes are more than the buffer holds, so another refill is needed. A bulk read
        // returns a short count at the end of the data, but a failing stream makes it throw.
        EXPECT_EQ(failureText([&] { reader.read8(scratch, 300); }), ReadErrorText);
    }
    {
        auto stream = streamOf(counting(100));
        stream->failSize = true;
        StreamReader reader(stream);
        // The size reads 0 here as it would for an empty stream; sizeKnown() tells the two apart.
        EXPECT_FALSE(reader.sizeKnown());
        EXPECT_EQ(reader.streamSize(), 0u);
    }
}

TEST(StreamReaderTest, LimitBoundsEveryRead)
{
    const Bytes bytes = counting(600);
    StreamReader reader(streamOf(bytes));
    ASSERT_TRUE(reader.seek(100));
    // The limit is a position in the stream, not a length: from 100 it leaves bytes 100 to 102.
    reader.setLimit(103);
    EXPECT_EQ(reader.readU16(), static_cast<std::uint16_t>(bytes[100] | bytes[101] << 8));
    // One byte is left where two are needed. The failed read must not consume it, as the bulk read
    // after it still gets one.
    EXPECT_EQ(failureText([&] { reader.readU16(); }), ReadBeyondText);
    std::uint8_t out[16];
    EXPECT_EQ(reader.read8(out, 16), 1u);
    // Bytes already buffered beyond a narrowed limit are not delivered either.
    ASSERT_TRUE(reader.seek(100));
    reader.setLimit(600);
    // Fills the buffer under the wide limit, so that bytes past 102 are already in memory when the
    // limit drops.
    reader.readU8();
    reader.setLimit(102);
    EXPECT_EQ(reader.read8(out, 16), 1u);
    EXPECT_EQ(failureText([&] { reader.readU8(); }), ReadBeyondText);
}

TEST(SectionReaderTest, RangesMustLieInsideTheirParent)
{
    StreamReader reader(streamOf(counting(100)));
    // An empty section may start at the very end, 100, but not after it. The last two cases
    // overflow: 1 + (2^64 - 1) wraps to 0 and (2^64 - 1) + 2 to 1, so a plain test of offset +
    // size against 100 would let them through.
    const struct
    {
        std::uint64_t offset;
        std::uint64_t size;
        bool fits;
    } cases[] = {
        {0, 100, true},
        {100, 0, true},
        {99, 1, true},
        {99, 2, false},
        {101, 0, false},
        {1, ~std::uint64_t(0), false},
        {~std::uint64_t(0), 2, false},
    };
    for (const auto& c : cases) {
        const std::string text = failureText([&] { SectionReader(reader, c.offset, c.size); });
        EXPECT_EQ(text, c.fits ? "no failure" : DamagedFileText) << c.offset << "+" << c.size;
    }
    // Offsets count from the parent's start, and the parent's size is the bound: 40 + 11 = 51 is
    // refused although the stream itself goes on to 100. The last offset wraps to 4 when 10 is
    // added.
    SectionReader parent(reader, 10, 50);
    EXPECT_EQ(failureText([&] { SectionReader(parent, 40, 10); }), "no failure");
    EXPECT_EQ(failureText([&] { SectionReader(parent, 40, 11); }), DamagedFileText);
    EXPECT_EQ(failureText([&] { SectionReader(parent, ~std::uint64_t(0) - 5, 10); }), DamagedFileText);
}

TEST(SectionReaderTest, ReadsStayInsideTheSection)
{
    const Bytes bytes = counting(100);
    StreamReader reader(streamOf(bytes));
    // Covers bytes 10 to 15, so after one uint32 two bytes remain and a second must fail, although
    // the stream has more.
    SectionReader section(reader, 10, 6);
    EXPECT_EQ(section.reader().readU32(),
        static_cast<std::uint32_t>(bytes[10] | bytes[11] << 8 | bytes[12] << 16 | bytes[13] << 24));
    EXPECT_EQ(failureText([&] { section.reader().readU32(); }), ReadBeyondText);
    // Seeking to the end itself is allowed; one further is damage.
    section.seekRelative(6);
    EXPECT_EQ(failureText([&] { section.seekRelative(7); }), DamagedFileText);
    // Starts at 10 + 2 = 12, and the read below needs no seek, so making a section also moves the
    // reader to its start.
    SectionReader child(section, 2, 2);
    EXPECT_EQ(child.reader().readU16(), static_cast<std::uint16_t>(bytes[12] | bytes[13] << 8));
    EXPECT_EQ(child.relativePosition(), 2u);
    {
        // 13 counts from the start of the stream, which leaves the section bytes 10 to 12 and
        // makes a 4-byte read fail. When the scope ends the earlier limit is back, and the same
        // read succeeds below.
        ReadLimitScope scope(section, 13);
        section.seekRelative(0);
        EXPECT_EQ(failureText([&] { section.reader().readU32(); }), ReadBeyondText);
    }
    section.seekRelative(0);
    EXPECT_NO_THROW(section.reader().readU32());
}

} // namespace
