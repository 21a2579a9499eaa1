#include "thumbnail/codecs/BaseCodec.h"
#include "thumbnail/codecs/VemarLossyCodec.h"
#include "thumbnail/codecs/VemarZipCodec.h"
#include "thumbnail/stream/MemoryByteStream.h"
#include "thumbnail/stream/SectionReader.h"
#include "thumbnail/stream/StreamReader.h"

#include "thumbnail/FailureText.h"
#include "thumbnail/VemarWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vemar::Glimmet;
using VemarTest::Bytes;
using VemarTest::ByteWriter;
using VemarTest::failureText;
using VemarTest::ZlibCompress;

// A section over the given bytes, as a tile store's bytes would be seen by a codec.
struct Fixture
{
    explicit Fixture(Bytes bytes)
        : data(std::move(bytes))
        , reader(std::make_shared<MemoryByteStream>(data))
        , section(reader, 0, data.size())
    { }
    Bytes data;
    StreamReader reader;
    SectionReader section;
};

Bytes withLead(const Bytes& bytes)
{
    Bytes out{0x5A};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes u16Samples(std::size_t count)
{
    ByteWriter w;
    for (std::size_t i = 0; i < count; ++i)
        w.u16(static_cast<std::uint16_t>(i * 37 + 11));
    return w.data();
}

TEST(RawCodecTest, ReadsLittleEndianSamplesOfEveryWidth)
{
    ByteWriter w;
    w.u8(200).u16(0xBEEF).f32(0.25f).f64(-3.5);
    Fixture f(w.data());
    BaseCodec codec;
    std::uint8_t a;
    std::uint16_t b;
    float c;
    double d;
    EXPECT_EQ(codec.read8(f.section, &a, 1), 1u);
    EXPECT_EQ(codec.read16(f.section, &b, 1), 1u);
    EXPECT_EQ(codec.read32(f.section, &c, 1), 1u);
    EXPECT_EQ(codec.read64(f.section, &d, 1), 1u);
    EXPECT_EQ(a, 200);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0.25f);
    EXPECT_EQ(d, -3.5);
    EXPECT_EQ(codec.read8(f.section, &a, 1), 0u);
}

TEST(ZipCodecTest, InflatesEachSampleWidth)
{
    const Bytes raw = u16Samples(4096); // 8192 bytes, also read as 4096 x 8-bit, 2048 x 32-bit, 1024 x 64-bit
    const struct
    {
        int width;
        std::size_t count;
    } cases[] = {{1, 8192}, {2, 4096}, {4, 2048}, {8, 1024}};
    for (const auto& c : cases) {
        Fixture f(ZlibCompress(raw));
        VemarZipCodec codec;
        Bytes out(raw.size() + 16, 0xEE);
        std::size_t got = 0;
        switch (c.width) {
        case 1:
            got = codec.read8(f.section, out.data(), c.count);
            break;
        case 2:
            got = codec.read16(f.section, reinterpret_cast<std::uint16_t*>(out.data()), c.count);
            break;
        case 4:
            got = codec.read32(f.section, reinterpret_cast<float*>(out.data()), c.count);
            break;
        default:
            got = codec.read64(f.section, reinterpret_cast<double*>(out.data()), c.count);
        }
        EXPECT_EQ(got, c.count) << c.width;
        EXPECT_EQ(0, std::memcmp(out.data(), raw.data(), raw.size())) << c.width;
        EXPECT_EQ(out[raw.size()], 0xEE) << "wrote past the samples";
    }
}

TEST(ZipCodecTest, ShortStreamDeliversWholeSamplesOnly)
{
    // 8191 bytes of a 16-bit tile: 4095 whole samples.
    Bytes raw = u16Samples(4096);
    raw.pop_back();
    Fixture f(ZlibCompress(raw));
    VemarZipCodec codec;
    std::vector<std::uint16_t> out(4096);
    EXPECT_EQ(codec.read16(f.section, out.data(), out.size()), 4095u);
}

TEST(ZipCodecTest, ReaderEndsRightBehindTheStream)
{
    // Small and large streams (the large one spans several 512-byte input reads), each followed by
    // the next record's length field.
    std::mt19937 random(7);
    for (std::size_t size : {std::size_t(10), std::size_t(4096), std::size_t(20000)}) {
        Bytes raw(size);
        for (auto& b : raw)
            b = static_cast<std::uint8_t>(random() % 7);
        const Bytes stream = ZlibCompress(raw);
        ByteWriter w;
        w.bytes(stream).u16(0x4321).bytes(Bytes(600, 0xAA));
        Fixture f(w.data());
        VemarZipCodec codec;
        Bytes out(size);
        ASSERT_EQ(codec.read8(f.section, out.data(), size), size);
        EXPECT_EQ(out, raw);
        EXPECT_EQ(f.section.reader().position(), stream.size()) << size;
        EXPECT_EQ(f.section.reader().readU16(), 0x4321);
    }
}

TEST(ZipCodecTest, CorruptStreamThrowsZlibsMessage)
{
    const struct
    {
        Bytes bytes;
        const char* text;
    } cases[] = {
        {{0x78, 0x00, 0x00, 0x00}, "incorrect header check"},
        {{0x00, 0x00, 0x00, 0x00}, "unknown compression method"},
        {{0x78, 0x9C, 0xFF, 0xFF, 0xFF}, "invalid block type"},
        {{0x78, 0xBB, 0, 0, 0, 1}, "need dictionary"},
    };
    for (const auto& c : cases) {
        Fixture f(c.bytes);
        VemarZipCodec codec;
        std::uint8_t out[64];
        EXPECT_EQ(failureText([&] { codec.read8(f.section, out, sizeof out); }), c.text);
        // The codec stays usable after a failure.
        Fixture good(ZlibCompress(Bytes(64, 3)));
        EXPECT_EQ(codec.read8(good.section, out, sizeof out), 64u);
    }
}

TEST(ZipPredCodecTest, WholeTilesDropTheLeadingByte)
{
    const Bytes raw = u16Samples(4096);
    Fixture f(ZlibCompress(withLead(raw)));
    VemarZipPredCodec codec;
    std::vector<std::uint16_t> out(4096);
    EXPECT_EQ(codec.read16(f.section, out.data(), 4096), 4096u);
    EXPECT_EQ(0, std::memcmp(out.data(), raw.data(), raw.size()));
}

TEST(ZipPredCodecTest, CountsOfInflatedBytes)
{
    const struct
    {
        std::size_t inflated; // bytes in the stream, leading byte included
        std::size_t samples; // 16-bit samples delivered
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {8193, 4096}, {9000, 4096}};
    for (const auto& c : cases) {
        Fixture f(ZlibCompress(Bytes(c.inflated, 1)));
        VemarZipPredCodec codec;
        std::vector<std::uint16_t> out(4096);
        EXPECT_EQ(codec.read16(f.section, out.data(), 4096), c.samples) << c.inflated;
    }
}

TEST(ZipPredCodecTest, OtherCountsReadLikeZip)
{
    const Bytes raw = u16Samples(10);
    Fixture f(ZlibCompress(raw));
    VemarZipPredCodec codec;
    Bytes out(raw.size());
    EXPECT_EQ(codec.read8(f.section, out.data(), out.size()), out.size());
    EXPECT_EQ(out, raw);
}

TEST(LossyCodecTest, QuantisationAndBasisTables)
{
    const int firstRow[16] = {16, 20, 24, 28, 32, 36, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85};
    for (int u = 0; u < 16; ++u)
        EXPECT_EQ(LossyQuantStep(u, 0), firstRow[u]) << u;
    EXPECT_EQ(LossyQuantStep(3, 3), 40);
    EXPECT_EQ(LossyQuantStep(9, 8), 95);
    EXPECT_EQ(LossyQuantStep(9, 9), 100);
    EXPECT_EQ(LossyQuantStep(15, 15), 100);

    const DctBasis& b = LossyDctBasis();
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(b[n][0], 0.25f);
    EXPECT_EQ(b[0][1], static_cast<float>(std::cos(std::acos(-1.0) / 32)) * static_cast<float>(std::sqrt(0.125)));
    // Orthonormal columns.
    for (int k = 0; k < 16; ++k) {
        for (int m = 0; m < 16; ++m) {
            double dot = 0;
            for (int n = 0; n < 16; ++n)
                dot += double(b[n][k]) * b[n][m];
            EXPECT_NEAR(dot, k == m ? 1.0 : 0.0, 1e-6) << k << " " << m;
        }
    }
}

// A lossy tile whose coefficient plane (block layout, row-major per block) is given.
Bytes lossyTile(const std::vector<std::int8_t>& plane)
{
    return ZlibCompress(VemarTest::LossyCoefficientBytes(plane));
}

TEST(LossyCodecTest, AllZeroCoefficientsDecodeToMidGrey)
{
    const std::vector<std::int8_t> zero(4096, 0);
    // Every sample of the all-zero tile, read at one element type, is the expected mid grey.
    const auto expectEvery = [&zero](auto expected, auto read) {
        Fixture f(lossyTile(zero));
        VemarLossyCodec codec;
        std::vector<decltype(expected)> out(4096);
        ASSERT_EQ(read(codec, f.section, out.data()), 4096u);
        for (auto v : out)
            ASSERT_EQ(v, expected);
    };
    expectEvery(
        std::uint8_t(128), [](auto& codec, auto& section, auto* out) { return codec.read8(section, out, 4096); });
    expectEvery(
        std::uint16_t(32896), [](auto& codec, auto& section, auto* out) { return codec.read16(section, out, 4096); });
    expectEvery(
        128.0f / 255.0f, [](auto& codec, auto& section, auto* out) { return codec.read32(section, out, 4096); });
    expectEvery(static_cast<double>(128.0f / 255.0f),
        [](auto& codec, auto& section, auto* out) { return codec.read64(section, out, 4096); });
}

TEST(LossyCodecTest, FirstCoefficientOfABlockIsItsLevel)
{
    // k in block b's first coefficient: 16 k dequantised, times 1/4 twice, gives k + 128 in every
    // 8-bit sample of that block and 128 elsewhere (clamped to 0..255).
    const struct
    {
        int block;
        int k;
        int expected;
    } cases[] = {{0, 1, 129}, {0, -1, 127}, {5, 50, 178}, {10, -128, 0}, {15, 127, 255}, {3, -60, 68}};
    for (const auto& c : cases) {
        std::vector<std::int8_t> plane(4096, 0);
        plane[(c.block / 4) * 16 * 64 + (c.block % 4) * 16] = static_cast<std::int8_t>(c.k);
        Fixture f(lossyTile(plane));
        VemarLossyCodec codec;
        std::vector<std::uint8_t> out(4096);
        ASSERT_EQ(codec.read8(f.section, out.data(), 4096), 4096u);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const bool inBlock = y / 16 * 4 + x / 16 == c.block;
                ASSERT_EQ(out[y * 64 + x], inBlock ? c.expected : 128)
                    << c.block << " " << c.k << " at " << x << "," << y;
            }
        }
    }
}

TEST(LossyCodecTest, FirstCoefficientInEveryOutputFormat)
{
    // A level k in every block: k + 128 exactly before conversion, so each format's rounding and
    // clamping shows: 16-bit trunc((k + 128) x 257), float (k + 128) / 255, both clamped.
    const struct
    {
        int k;
        std::uint16_t u16;
        float f32;
    } cases[] = {{-128, 0, 0.0f}, {-1, 32639, 127.0f / 255.0f}, {0, 32896, 128.0f / 255.0f},
        {50, 45746, 178.0f / 255.0f}, {127, 65535, 1.0f}};
    for (const auto& c : cases) {
        std::vector<std::int8_t> plane(4096, 0);
        for (int block = 0; block < 16; ++block)
            plane[(block / 4) * 16 * 64 + (block % 4) * 16] = static_cast<std::int8_t>(c.k);
        const Bytes stream = ZlibCompress(VemarTest::LossyCoefficientBytes(plane));
        VemarLossyCodec codec;
        std::vector<std::uint16_t> wide(4096);
        std::vector<float> single(4096);
        std::vector<double> twice(4096);
        Fixture a(stream);
        Fixture b(stream);
        Fixture d(stream);
        ASSERT_EQ(codec.read16(a.section, wide.data(), 4096), 4096u);
        ASSERT_EQ(codec.read32(b.section, single.data(), 4096), 4096u);
        ASSERT_EQ(codec.read64(d.section, twice.data(), 4096), 4096u);
        for (int i = 0; i < 4096; ++i) {
            ASSERT_EQ(wide[i], c.u16) << c.k << " at " << i;
            ASSERT_EQ(single[i], c.f32) << c.k << " at " << i;
            ASSERT_EQ(twice[i], static_cast<double>(c.f32)) << c.k << " at " << i;
        }
    }
}

TEST(LossyCodecTest, CoefficientBytesFollowTheAntiDiagonals)
{
    // Where single bytes of the coefficient stream land, written out by hand: the upper-left
    // triangles of all blocks (136 bytes each), then the lower-right ones (120 bytes each), every
    // anti-diagonal running from the lower left to the upper right.
    const struct
    {
        int byte;
        int block;
        int row; // v, the vertical frequency
        int column; // u, the horizontal frequency
    } cases[] = {
        {0, 0, 0, 0},
        {1, 0, 1, 0},
        {2, 0, 0, 1},
        {3, 0, 2, 0},
        {5, 0, 0, 2},
        {120, 0, 15, 0},
        {135, 0, 0, 15},
        {136, 1, 0, 0},
        {137, 1, 1, 0},
        {15 * 136 + 135, 15, 0, 15},
        {2176, 0, 15, 1},
        {2177, 0, 14, 2},
        {2176 + 14, 0, 1, 15},
        {2176 + 15, 0, 15, 2},
        {2176 + 119, 0, 15, 15},
        {2176 + 5 * 120 + 14, 5, 1, 15},
        {4095, 15, 15, 15},
    };
    const double pi = std::acos(-1.0);
    const auto basis
        = [&](int n, int k) { return k == 0 ? 0.25 : std::cos((2 * n + 1) * k * pi / 32) * std::sqrt(0.125); };
    for (const auto& c : cases) {
        Bytes coefficients(4096, 0);
        coefficients[c.byte] = 10;
        std::vector<float> plane(4096);
        VemarLossyCodec::InverseTransform(coefficients.data(), plane.data());
        const double step = LossyQuantStep(c.column, c.row);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const bool inBlock = y / 16 * 4 + x / 16 == c.block;
                const double expected = inBlock ? 10 * step * basis(x % 16, c.column) * basis(y % 16, c.row) : 0.0;
                ASSERT_NEAR(plane[y * 64 + x], expected, 1e-4) << "byte " << c.byte << " at " << x << "," << y;
            }
        }
    }
}

TEST(LossyCodecTest, InverseTransformMatchesADoubleReference)
{
    std::mt19937 random(1234);
    const double pi = std::acos(-1.0);
    const auto basis
        = [&](int n, int k) { return k == 0 ? 0.25 : std::cos((2 * n + 1) * k * pi / 32) * std::sqrt(0.125); };
    const auto quant = [](int u, int v) { return u + v <= 6 ? 16 + 4 * (u + v) : std::min(100, 45 + 5 * (u + v - 7)); };
    for (int round = 0; round < 3; ++round) {
        std::vector<std::int8_t> plane(4096);
        for (auto& c : plane)
            c = static_cast<std::int8_t>(static_cast<int>(random() % 21) - 10);
        std::vector<float> decoded(4096);
        VemarLossyCodec::InverseTransform(VemarTest::LossyCoefficientBytes(plane).data(), decoded.data());
        for (int block = 0; block < 16; ++block) {
            const int by = block / 4 * 16;
            const int bx = block % 4 * 16;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    double sum = 0;
                    for (int v = 0; v < 16; ++v)
                        for (int u = 0; u < 16; ++u)
                            sum += plane[(by + v) * 64 + bx + u] * quant(u, v) * basis(x, u) * basis(y, v);
                    ASSERT_NEAR(decoded[(by + y) * 64 + bx + x], sum, 1e-3) << "seed 1234 round " << round;
                }
            }
        }
    }
}

TEST(LossyCodecTest, ShortStreamDecodesMissingCoefficientsAsZero)
{
    VemarLossyCodec codec;
    // A first tile full of coefficients, then one whose stream stops after 100 bytes: the missing
    // coefficients must be 0, not the first tile's.
    std::vector<std::int8_t> busy(4096, 9);
    Fixture first(lossyTile(busy));
    std::vector<std::uint8_t> out(4096);
    codec.read8(first.section, out.data(), 4096);

    Bytes coefficients = VemarTest::LossyCoefficientBytes(busy);
    Bytes shortStream(coefficients.begin(), coefficients.begin() + 100);
    Fixture second(ZlibCompress(shortStream));
    EXPECT_EQ(codec.read8(second.section, out.data(), 4096), 4096u);

    Bytes padded = shortStream;
    padded.resize(4096, 0);
    std::vector<float> plane(4096);
    VemarLossyCodec::InverseTransform(padded.data(), plane.data());
    for (int i = 0; i < 4096; ++i) {
        const float v = plane[i] + 128.0f;
        const int expected = v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v);
        ASSERT_EQ(out[i], expected) << i;
    }
}

TEST(TileCodecFactoryTest, KnownIdsOnly)
{
    EXPECT_NE(dynamic_cast<VemarZipCodec*>(MakeTileCodec(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<VemarZipPredCodec*>(MakeTileCodec(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<VemarLossyCodec*>(MakeTileCodec(3).get()), nullptr);
    const auto raw = MakeTileCodec(0);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(dynamic_cast<VemarZipCodec*>(raw.get()), nullptr);
    EXPECT_EQ(MakeTileCodec(4), nullptr);
    EXPECT_EQ(MakeTileCodec(255), nullptr);
}

} // namespace
