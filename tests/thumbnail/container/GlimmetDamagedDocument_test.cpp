// Damaged and hostile documents: each must be refused with its fixed text, never crash, never read
// outside the bytes it was given (the sanitizers watch) and never allocate what it merely claims.

#include "thumbnail/stream/MemoryByteStream.h"
#include "thumbnail/stream/ReaderErrors.h"

#include "thumbnail/DocumentWalk.h"
#include "thumbnail/FailureText.h"
#include "thumbnail/TestStreams.h"
#include "thumbnail/VemarWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vemar::Glimmet;
using namespace VemarTest;

// The stream's first eight bytes are compared with this in order, CR LF pair and final zero
// included. The directories built by hand further down begin with it too, and the top-level
// section starts right behind it.
const Bytes Signature = {'V', 'e', 'm', 'a', 'r', '\r', '\n', 0};

// Turns the outcome into a string, so tests compare by content; a walk that completes gives "no
// failure". The default limits apply unless a case passes tighter ones.
std::string walkFailure(const Bytes& document, const ReaderLimits& limits = {})
{
    return failureText([&] { WalkDocument(std::make_shared<MemoryByteStream>(document), limits); });
}

// Writes a ten-byte header, four bytes each for width and height and one each for type and flag,
// and checks nothing, so a case can claim any size. With flag 'M' the body is one constant sample;
// with 'T' it holds varint tile indices, one for each 64 x 64 tile.
Bytes channel(std::uint32_t width, std::uint32_t height, int type, std::uint8_t flag, const Bytes& body)
{
    ByteWriter w;
    w.u32(width).u32(height).i8(static_cast<std::int8_t>(type)).u8(flag).bytes(body);
    return w.data();
}

// No count is written in front, so the reader has to work out from the channel's size how many
// values to expect.
Bytes varints(std::initializer_list<std::uint32_t> values)
{
    ByteWriter w;
    for (auto v : values)
        w.varint(v);
    return w.data();
}

// Mask and chunks are given separately so that a case can make them disagree. Each set bit
// announces one channel, so 1u << 1 goes with a single channel chunk.
Chunk image(std::uint32_t mask, std::vector<Chunk> channels)
{
    ByteWriter header;
    header.u32(mask);
    return Chunk(0x800001, BuildSection(header.data(), channels));
}

// The codec byte is written once for the whole store, then each record follows its two-byte
// length. The cast keeps only the low 16 bits, so a record must stay below 65536 bytes; a full raw
// tile here takes 4096.
Chunk store(std::uint8_t codec, std::vector<Bytes> records)
{
    ByteWriter w;
    w.u8(codec);
    for (const Bytes& r : records)
        w.u16(static_cast<std::uint16_t>(r.size())).bytes(r);
    return Chunk(0x1E, w.data());
}

// BuildDocument supplies the signature and directory, so a case is damaged only by what its chunks
// hold or by the size they declare.
Bytes doc(std::vector<Chunk> chunks)
{
    return BuildDocument(0, chunks);
}

// A 64 x 64 channel needs exactly one tile, so index 0 names the single record and the outcome
// hangs on that record and its codec.
Bytes tiledU8(const Bytes& record, std::uint8_t codec)
{
    return doc({store(codec, {record}), image(1u << 1, {Chunk(25, channel(64, 64, -1, 'T', varints({0})))})});
}

// At 90 x 70 each full-size channel takes 2 x 2 tiles and crosses tile borders both ways. Cases
// patch fixed offsets in a fresh result, so each call has to give the same bytes.
Bytes good()
{
    DocumentPlan plan;
    for (int id : {2, 3, 4})
        plan.full.channels.push_back({id, -1, 90, 70, PatternSamples(-1, 90, 70, id), false, {}, false, 2});
    plan.preview = ImagePlan{{{1, -1, 20, 10, PatternSamples(-1, 20, 10, 0), false, {}, false, 1}}, 0};
    plan.profile = Bytes(200, 7);
    return WriteDocument(plan);
}

// A smaller document of the same shape for the sweeps that read it thousands of times: every chunk
// kind and codec road, with channels small enough that their padded tiles compress to a few hundred
// bytes, so the sweeps spend their time on the structure rather than inside zlib's own checks.
Bytes small()
{
    DocumentPlan plan;
    for (int id : {2, 3, 4})
        plan.full.channels.push_back(
            {id, -1, 12, 10, PatternSamples(-1, 12, 10, id), false, {}, false, id == 4 ? 3 : 2});
    // This channel is one constant sample instead of tiles, so the sweeps also pass through that
    // way of reading a channel.
    plan.full.channels.push_back({13, -1, 12, 10, {}, true, OneSample(-1, 255), false, 2});
    plan.preview = ImagePlan{{{1, -1, 8, 8, PatternSamples(-1, 8, 8, 0), false, {}, false, 1}}, 0};
    plan.profile = Bytes(50, 7);
    return WriteDocument(plan);
}

Bytes patched(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values)
{
    // The vector is this function's own copy. With at(), an offset outside it throws instead of
    // writing past the end, so a wrong offset shows up as a failing case.
    for (auto v : values)
        bytes.at(at++) = v;
    return bytes;
}

// Counts from one, so 1 is the last byte. A section ends in a four-byte CRC and a four-byte
// directory length: 8 therefore hits the first CRC byte, and 9 the last byte of the directory
// entries.
Bytes flipped(Bytes bytes, std::size_t fromEnd)
{
    bytes.at(bytes.size() - fromEnd) ^= 0x40;
    return bytes;
}

struct DamageCase
{
    const char* name;
    // Called only when its case runs, so the document is built under that case's trace.
    std::function<Bytes()> make;
    const char* text;
    ReaderLimits limits;
};

ReaderLimits smallMemory()
{
    // The limit is 1048576 bytes, which is also the sample count of a 1024 x 1024 channel. A type
    // with more than one byte per sample therefore goes over it.
    ReaderLimits l;
    l.maxImageBytes = 1 << 20;
    return l;
}

ReaderLimits fewRecords()
{
    // One less than the 33 records its case stores, so the count is refused at the first value
    // past the limit.
    ReaderLimits l;
    l.maxTileRecords = 32;
    return l;
}

// Built once, on the first call, and shared by reference afterwards. Entries don't depend on each
// other, because each makes its own document and carries its own limits.
const std::vector<DamageCase>& damageCases()
{
    static const std::vector<DamageCase> cases = {
        // Signature and top level.
        {"empty stream", [] { return Bytes{}; }, ReadBeyondText, {}},
        {"seven bytes", [] { return Bytes(Signature.begin(), Signature.begin() + 7); }, ReadBeyondText, {}},
        {"eight bytes, not the signature",
            [] {
                // Only CR and LF have changed places, so the same bytes in another order must
                // still be refused.
                return Bytes{'V', 'e', 'm', 'a', 'r', '\n', '\r', 0};
            },
            SignatureErrorText, {}},
        {"signature letter", [] { return patched(good(), 2, {'n'}); }, SignatureErrorText, {}},
        {"signature zero byte", [] { return patched(good(), 7, {1}); }, SignatureErrorText, {}},
        {"top level below eight bytes",
            [] {
                // Leaves six bytes behind the signature, too few for the CRC and the directory
                // length that end a section.
                Bytes b = Signature;
                b.resize(14, 0);
                return b;
            },
            DamagedFileText, {}},
        {"directory length beyond the section",
            [] {
                // The last four bytes hold the directory length, low byte first, so this claims
                // 0xFFFFFFF0 bytes. Counting back that far from the end would land before the
                // start of the document.
                return patched(good(), good().size() - 4, {0xF0, 0xFF, 0xFF, 0xFF});
            },
            DamagedFileText, {}},
        {"directory entry changed", [] { return flipped(good(), 9); }, CrcErrorText, {}},
        {"stored CRC changed", [] { return flipped(good(), 8); }, CrcErrorText, {}},
        {"entry runs into the CRC",
            [] {
                // The length 10 covers the CRC's four bytes, which leaves six for entries: a
                // four-byte id and two bytes of its size. The entry would have to borrow the rest
                // from the CRC.
                ByteWriter w;
                w.bytes(Signature).u16(0).u32(0x1E).u16(0).u32(0).u32(10);
                return w.data();
            },
            DamagedFileText, {}},
        {"wide size runs into the CRC",
            [] {
                // The id's top bit marks a 64-bit size. Length 12 less the CRC leaves eight bytes,
                // the id and half of that size, although the same eight would be enough for an
                // entry with a narrow size.
                ByteWriter w;
                w.bytes(Signature).u16(0).u32(0x8000001E).u32(0).u32(0).u32(12);
                return w.data();
            },
            DamagedFileText, {}},
        {"chunk size past the end",
            [] {
                Chunk c = image(1u << 1, {Chunk(25, channel(1, 1, -1, 'M', {5}))});
                // The body stays as it is and only the size written to the directory grows, so the
                // claim and the bytes present differ by 1000.
                c.declaredSize = c.bytes.size() + 1000;
                return doc({c});
            },
            DamagedFileText, {}},
        {"chunk sizes overflow",
            [] {
                Chunk a(0x77, {});
                a.wideSize = true;
                // Two sizes of 2^63 add up to 2^64, which wraps to 0 in 64 bits and would match
                // the two empty bodies. The sizes have to be checked before they are summed.
                a.declaredSize = std::uint64_t(1) << 63;
                Chunk b = a;
                return doc({a, b});
            },
            DamagedFileText, {}},
        {"chunk reaches into the directory",
            [] {
                Chunk c = image(1u << 1, {Chunk(25, channel(1, 1, -1, 'M', {5}))});
                // The four extra bytes do exist in the document but belong to the directory, so a
                // check against the end of the stream alone would let this through.
                c.declaredSize = c.bytes.size() + 4;
                return doc({c});
            },
            DamagedFileText, {}},
        // Image sections and channels.
        {"image section below eight bytes",
            [] {
                return doc({Chunk(0x800001, {1, 0, 0, 0, 0})});
            },
            DamagedFileText, {}},
        {"channel mask 0", [] { return doc({image(0, {Chunk(25, channel(1, 1, -1, 'M', {5}))})}); }, DamagedFileText,
            {}},
        {"channel mask of 25 bits", [] { return doc({image(0x1FFFFFF, {Chunk(25, channel(1, 1, -1, 'M', {5}))})}); },
            DamagedFileText, {}},
        {"mask bit without a channel chunk",
            [] {
                // Bits 1 and 2 announce two channels, but chunk 7 is not a channel chunk, so the
                // second one has nothing to read.
                return doc({image(0b110, {Chunk(25, channel(1, 1, -1, 'M', {5})), Chunk(7, {1})})});
            },
            DamagedFileText, {}},
        {"channel chunk past its section",
            [] {
                Chunk c(25, channel(1, 1, -1, 'M', {5}));
                // The chunk really has 11 bytes, the ten of the header and one sample. This is the
                // size check again, one level down, inside the image section.
                c.declaredSize = 40;
                return doc({image(1u << 1, {c})});
            },
            DamagedFileText, {}},
        {"channel header cut",
            [] {
                return doc({image(1u << 1, {Chunk(25, {1, 0, 0})})});
            },
            ReadBeyondText, {}},
        {"element type -5", [] { return doc({image(1u << 1, {Chunk(25, channel(1, 1, -5, 'M', {5}))})}); },
            DamagedFileText, {}},
        {"legacy element type -5",
            [] {
                // 0xFB is -5 as a signed byte. Chunk id 2 leads to the legacy channel header,
                // which needs its own check of the type.
                return doc({image(1u << 1, {Chunk(2, Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0xFB, 0})})});
            },
            DamagedFileText, {}},
        {"constant channel of a raw type",
            [] { return doc({image(1u << 1, {Chunk(25, channel(1, 1, 1, 'M', {5}))})}); }, DamagedFileText, {}},
        {"constant channel of type 0", [] { return doc({image(1u << 1, {Chunk(25, channel(1, 1, 0, 'M', {}))})}); },
            DamagedFileText, {}},
        {"constant sample cut",
            [] {
                // Three bytes are fewer than one sample of type -4, so the stream ends in the
                // middle of the constant.
                return doc({image(1u << 1, {Chunk(25, channel(1, 1, -4, 'M', {1, 2, 3}))})});
            },
            ReadBeyondText, {}},
        {"width of 2^31", [] { return doc({image(1u << 1, {Chunk(25, channel(0x80000000u, 1, -1, 'M', {5}))})}); },
            DamagedFileText, {}},
        {"tile count beyond the limit",
            [] { return doc({image(1u << 1, {Chunk(25, channel(0x7FFFFFFF, 0x7FFFFFFF, -1, 'M', {5}))})}); },
            DamagedFileText, {}},
        {"zero height does not lift the width limit",
            [] { return doc({image(1u << 1, {Chunk(25, channel(0x7FFFFFFF, 0, -1, 'M', {5}))})}); }, DamagedFileText,
            {}},
        {"channels beyond the memory limit",
            [] {
                ChannelPlan c{1, -4, 1024, 1024, {}, true, OneSample(-4, 0.5), false, 2};
                Bytes body;
                // 1024 / 64 is 16 tiles each way, 256 in all, and index 0 takes one varint byte.
                // The index list is thus complete, and the memory limit is what refuses the
                // channel.
                for (int i = 0; i < 256; ++i)
                    body.push_back(0);
                return doc({store(2, {Bytes{1}}), image(1u << 1, {Chunk(25, channel(1024, 1024, -4, 'T', body))})});
            },
            DamagedFileText, smallMemory()},
        {"channels of different sizes",
            [] {
                // Both channels hold two samples, so comparing areas would not tell 2 x 1 from 1 x
                // 2; the sides must match one by one.
                return doc(
                    {image(0b110, {Chunk(25, channel(2, 1, -1, 'M', {5})), Chunk(25, channel(1, 2, -1, 'M', {5}))})});
            },
            DamagedFileText, {}},
        {"channels of different types",
            [] {
                // The second body has two bytes because a sample of type -2 is that wide. Each
                // channel is sound alone and only the pair is refused.
                return doc({image(
                    0b110, {Chunk(25, channel(2, 2, -1, 'M', {5})), Chunk(25, channel(2, 2, -2, 'M', {5, 0}))})});
            },
            DamagedFileText, {}},
        {"tile indices cut",
            [] {
                // 65 columns need two tiles, so two indices are expected and one is there.
                return doc({store(2, {Bytes{1}}), image(1u << 1, {Chunk(25, channel(65, 1, -1, 'T', {0}))})});
            },
            ReadBeyondText, {}},
        {"varint of six bytes",
            [] {
                // At seven bits a byte, five bytes already cover 32 bits. The value here is a
                // plain zero, so the length alone has to cause the refusal.
                return doc({store(2, {Bytes{1}}),
                    image(1u << 1, {Chunk(25, channel(1, 1, -1, 'T', {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}))})});
            },
            DamagedFileText, {}},
        // Tiles.
        {"more tile records than the limit",
            [] {
                // The image is a constant channel that uses no tile, so the records are counted
                // even when nothing refers to them.
                return doc(
                    {store(2, std::vector<Bytes>(33)), image(1u << 1, {Chunk(25, channel(1, 1, -1, 'M', {5}))})});
            },
            DamagedFileText, fewRecords()},
        {"tile index past the records",
            [] {
                // Indices start at 0, so 1 is the first value past a single record.
                return doc({store(2, {Bytes{1}}), image(1u << 1, {Chunk(25, channel(1, 1, -1, 'T', varints({1})))})});
            },
            ReadErrorText, {}},
        {"no tile stores at all",
            [] { return doc({image(1u << 1, {Chunk(25, channel(1, 1, -1, 'T', varints({0})))})}); }, ReadErrorText, {}},
        {"raw tile shorter than its samples", [] { return tiledU8(Bytes(100, 1), 0); }, ReadErrorText, {}},
        {"zip tile cut by its length",
            [] {
                // The record is shortened before its length is written, so the store is well
                // formed and only the compressed stream inside ends early.
                Bytes z = ZlibCompress(PatternSamples(-1, 64, 64, 3));
                z.resize(z.size() / 2);
                return tiledU8(z, 1);
            },
            ReadErrorText, {}},
        {"zip tile of garbage",
            [] {
                // A zlib header read as a 16-bit number must be a multiple of 31. 0x7800 is 30720,
                // which leaves 30, so zlib's own text comes through.
                return tiledU8(Bytes{0x78, 0x00, 1, 2, 3}, 1);
            },
            "incorrect header check", {}},
        {"lossy tile of garbage",
            [] {
                // 0x789C is 31 * 996, so the header passes. The low three bits of 0xFF then mark a
                // final block of type 3, which deflate does not define.
                return tiledU8(Bytes{0x78, 0x9C, 0xFF, 0xFF}, 3);
            },
            "invalid block type", {}},
        {"unknown codec id",
            [] {
                return tiledU8(Bytes{1, 2, 3}, 9);
            },
            DamagedFileText, {}},
        {"tiled channel of type 0",
            [] {
                return doc({store(0, {Bytes{1, 2}}), image(1u << 1, {Chunk(25, channel(1, 1, 0, 'T', varints({0})))})});
            },
            DamagedFileText, {}},
        {"constant tile of a raw type",
            [] {
                return doc({store(0, {Bytes{1, 2}}), image(1u << 1, {Chunk(25, channel(1, 1, 2, 'T', varints({0})))})});
            },
            DamagedFileText, {}},
        {"length field cut by the store's end",
            [] {
                Chunk s = store(2, {Bytes{1}});
                // One byte behind the last record is half of a two-byte length. The channel asks
                // for records 0 and 1, so the search goes on into it.
                s.bytes.push_back(0x10);
                return doc({s, image(1u << 1, {Chunk(25, channel(65, 1, -1, 'T', varints({0, 1})))})});
            },
            ReadBeyondText, {}},
        {"tile runs past its store",
            [] {
                Chunk s = store(0, {Bytes(4096, 1)});
                // The record still claims 4096 bytes but its store ends ten short. The 100-byte
                // chunk behind it means a read past the store would find bytes, so the store's own
                // end must be the bound.
                s.bytes.resize(s.bytes.size() - 10);
                return doc({s, Chunk(0x77, Bytes(100, 1)),
                    image(1u << 1, {Chunk(25, channel(64, 64, -1, 'T', varints({0})))})});
            },
            ReadErrorText, {}},
        // Descriptors and profiles.
        {"descriptor below eight bytes",
            [] {
                return doc({Chunk(0x80000D, {1, 2, 3}), image(1u << 1, {Chunk(25, channel(1, 1, -1, 'M', {5}))})});
            },
            DamagedFileText, {}},
        {"descriptor header cut",
            [] {
                // The section is well formed, but its header has four bytes where the next case
                // writes a name, three u32 fields, a byte and one more u32.
                return doc({Chunk(0x80000D, BuildSection({'a', 0, 0, 0}, {})),
                    image(1u << 1, {Chunk(25, channel(1, 1, -1, 'M', {5}))})});
            },
            ReadBeyondText, {}},
        {"profile stream of garbage",
            [] {
                ByteWriter header;
                header.name(u"x").u32(0).u32(0).u32(0).u8(0).u32(0);
                ByteWriter icc;
                // The bytes behind the leading u32 start with 0x78 0x00, the same bad zlib header
                // as in the zip tile above.
                icc.u32(100).bytes({0x78, 0x00, 1, 2});
                return doc({Chunk(0x80000D, BuildSection(header.data(), {Chunk(3, icc.data())})),
                    image(1u << 1, {Chunk(25, channel(1, 1, -1, 'M', {5}))})});
            },
            "incorrect header check", {}},
    };
    return cases;
}

TEST(DamagedDocumentTest, EachDamageIsRefusedWithItsText)
{
    for (const DamageCase& c : damageCases()) {
        SCOPED_TRACE(c.name);
        // A mismatch does not stop the loop, so one run reports each case that went wrong.
        EXPECT_EQ(walkFailure(c.make(), c.limits), c.text);
    }
}

// The baseline for the cases that patch good(): were it refused untouched, their failures would
// prove nothing.
TEST(DamagedDocumentTest, TheGoodDocumentReads)
{
    EXPECT_EQ(walkFailure(good()), "no failure");
}

TEST(DamagedDocumentTest, StreamWithoutASizeIsARefusal)
{
    auto stream = std::make_shared<ScriptedStream>(good());
    stream->failSize = true;
    EXPECT_THROW(
        {
            try {
                WalkDocument(stream);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), ReadErrorText);
                // Thrown again because EXPECT_THROW has to see the exception leave the block;
                // swallowed here, it would count as nothing thrown.
                throw;
            }
        },
        std::runtime_error);
}

// Accepts the reader's own texts, zlib's messages, which are passed on unchanged, and "no
// failure". Anything else, such as the text of a failed allocation, makes a sweep fail. Since
// success is in the set, callers must check separately that damage was noticed.
bool knownText(const std::string& text)
{
    static const std::set<std::string> texts = {ReadErrorText, DamagedFileText, CrcErrorText, SignatureErrorText,
        ReadBeyondText, "incorrect header check", "invalid block type", "invalid distance too far back",
        "invalid stored block lengths", "incorrect data check", "unknown compression method", "invalid window size",
        "need dictionary", "invalid code lengths set", "invalid distances set", "invalid literal/lengths set",
        "invalid bit length repeat", "invalid distance code", "invalid literal/length code",
        "too many length or distance symbols", "invalid code -- missing end-of-block", "incorrect length check",
        "no failure"};
    return texts.count(text) != 0;
}

TEST(DamagedDocumentTest, EveryTruncationIsRefused)
{
    // A cut that happens to end on an inner section's directory reads as a top level without the
    // full image; every other cut is refused with a fixed text.
    const Bytes document = small();
    // Stops one byte short of the whole document, which would read without a failure.
    for (std::size_t size = 0; size < document.size(); ++size) {
        const Bytes cut(document.begin(), document.begin() + size);
        std::string text = "no failure";
        try {
            const WalkedDocument walked = WalkDocument(std::make_shared<MemoryByteStream>(cut));
            // Reached only when the walk returned. The text then stays "no failure", which
            // knownText accepts, so this is the check that catches a cut document passing for a
            // whole one.
            EXPECT_FALSE(walked.full) << size;
        } catch (const std::exception& e) {
            text = e.what();
        }
        EXPECT_TRUE(knownText(text)) << size << ": " << text;
    }
}

// The parameter is the mask XORed into one byte at a time.
class FlippedByteTest : public ::testing::TestWithParam<std::uint8_t>
{
};

TEST_P(FlippedByteTest, EveryFlippedByteEndsCleanly)
{
    // Each byte of a good document changed in turn (one bit, or all eight): the outcome is a
    // thumbnail or a fixed text, and the sanitizers see no bad access.
    const Bytes document = small();
    const std::uint8_t mask = GetParam();
    std::size_t refused = 0;
    for (std::size_t at = 0; at < document.size(); ++at) {
        // Starts from the untouched document each time, so exactly one byte differs and the
        // reported offset is enough to repeat a failure.
        Bytes changed = document;
        changed[at] ^= mask;
        const std::string text = walkFailure(changed);
        ASSERT_TRUE(knownText(text)) << at << " ^ " << int(mask) << ": " << text;
        // The comparison adds 1 for a refusal and 0 for a document that still read.
        refused += text != "no failure";
    }
    // Most changes must be noticed (directory CRCs, zlib checks, structure); a sweep in which nearly
    // everything reads would mean the document was not read at all.
    EXPECT_GT(refused, document.size() / 2);
}

// Test names must be unique within the suite. A third mask would also be called "WholeByte", so it
// needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(OneBitAndWholeByte, FlippedByteTest, ::testing::Values(0x01, 0xFF),
    [](const ::testing::TestParamInfo<std::uint8_t>& info) { return info.param == 1 ? "OneBit" : "WholeByte"; });

TEST(DamagedDocumentTest, FailingStreamAtEveryPositionIsAReadError)
{
    const Bytes document = small();
    // The walk needs the directory length in the last four bytes, so even a failure near the very
    // end cannot go unnoticed.
    for (std::size_t from = 0; from < document.size(); ++from) {
        auto stream = std::make_shared<ScriptedStream>(document);
        stream->failReadsBeyond = from;
        std::string text = "no failure";
        try {
            WalkDocument(stream);
        } catch (const std::exception& e) {
            text = e.what();
        }
        // Stricter than the truncation sweep: a failing stream must give this one text wherever it
        // strikes. A walk that returned would leave "no failure" and be reported too.
        EXPECT_EQ(text, ReadErrorText) << from;
    }
}

} // namespace
