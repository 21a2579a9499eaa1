// Reading and writing single tags, each placed in an otherwise valid profile in memory.

#include "IccTestSupport.h"

#include "cmm/Profile.h"
#include "cmm/TagTypes.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>

using namespace Vemar::CMM;
using namespace IccTest;

namespace {

cProfile::ptr_t ReadOne(const char (&sig)[5], const QByteArray& data, uint32_t version = 0x02100000,
    const char (&space)[5] = "RGB ", const char (&pcs)[5] = "XYZ ")
{
    IccBuilder b;
    b.version = version;
    b.colorSpace = MakeSignature(space);
    b.pcs = MakeSignature(pcs);
    b.tag(sig, data);
    return Read(b.build());
}

template <typename T> const T* Tag(const cProfile::ptr_t& p, const char (&sig)[5])
{
    T* value = nullptr;
    p->FindTag(TagSig(sig), value);
    return value;
}

// Writes the profile and returns the tag's bytes as written.
QByteArray Rewritten(const cProfile::ptr_t& p, const char (&sig)[5])
{
    return TagBytes(Write(*p), MakeSignature(sig));
}

// ---- curves ----

TEST(CurveTag, EmptyCurvIsTheIdentityTable)
{
    auto p = ReadOne("rTRC", CurvTag({}));
    ASSERT_TRUE(p);
    const cToneCurve* c = Tag<cToneCurve>(p, "rTRC");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Table(), (std::vector<uint16_t>{0, 65535}));
    EXPECT_EQ(c->Type(), 0);
}

TEST(CurveTag, OneEntryGammaReadsAsFormulaAndWritesBackUnchanged)
{
    const QByteArray tag = CurvTag({0x0233});
    auto p = ReadOne("kTRC", tag);
    ASSERT_TRUE(p);
    const cToneCurve* c = Tag<cToneCurve>(p, "kTRC");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->EntryCount(), 4096);
    EXPECT_EQ(c->Type(), 1);
    EXPECT_FLOAT_EQ(c->Params()[0], 2.19921875f);
    EXPECT_EQ(Rewritten(p, "kTRC"), tag);
}

TEST(CurveTag, TableWritesBackByteForByte)
{
    const QByteArray tag = CurvTag({0, 100, 5000, 30000, 65535});
    auto p = ReadOne("gTRC", tag);
    ASSERT_TRUE(p);
    EXPECT_EQ(Rewritten(p, "gTRC"), tag);
}

TEST(CurveTag, ParametricIsKeptOnlyInVersion4)
{
    const QByteArray tag = ParaTag(3, {2.4, 0.947861, 0.052139, 0.077399, 0.04045});
    auto v2 = ReadOne("rTRC", tag, 0x02100000);
    ASSERT_TRUE(v2);
    const QByteArray asTable = Rewritten(v2, "rTRC");
    EXPECT_EQ(asTable.left(4), QByteArray("curv"));
    EXPECT_EQ(GetU32(asTable, 8), 4096u);

    auto v4 = ReadOne("rTRC", tag, 0x04200000);
    ASSERT_TRUE(v4);
    EXPECT_EQ(Rewritten(v4, "rTRC"), tag);
}

TEST(CurveTag, ChangedTableIsWrittenAsTable)
{
    auto p = ReadOne("rTRC", CurvTag({0x0100}));
    ASSERT_TRUE(p);
    cToneCurve* c = nullptr;
    ASSERT_TRUE(p->FindTag(TagSig("rTRC"), c));
    c->Table()[10] ^= 0x40;
    const QByteArray out = Rewritten(p, "rTRC");
    EXPECT_EQ(GetU32(out, 8), 4096u);
}

// A damaged tag and the message its refusal must log.
struct BadTag
{
    const char* name;
    QByteArray data;
    const char* message;
};

// A profile holding the damaged tag under signature fails to read and logs the case's message.
void ExpectRefused(const char (&signature)[5], const BadTag& c)
{
    MessageCapture log;
    EXPECT_FALSE(ReadOne(signature, c.data));
    EXPECT_TRUE(log.contains(c.message)) << log.all();
}

class BadCurveTag : public ::testing::TestWithParam<BadTag>
{
};

TEST_P(BadCurveTag, FailsTheProfileWithItsMessage)
{
    ExpectRefused("rTRC", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCurveTag,
    ::testing::Values(
        BadTag{"TooManyEntries", Bytes().sig("curv").u32(0).u32(65536).zeros(8), "Too large curve table: 65536 items."},
        BadTag{"CountBeyondTag", Bytes().sig("curv").u32(0).u32(1000).zeros(8), "does not fit its tag"},
        BadTag{"ParametricType5", ParaTag(5, {1, 1, 1, 1, 1, 1, 1, 1}), "Unknown parametric curve type '5' found."},
        BadTag{"OtherType", XYZTag(1, 1, 1), "Bad tag signature 58595a20 found"},
        BadTag{"ZeroType", Bytes().u32(0).u32(0).u32(0), "Bad icTagBase"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- XYZ, matrix, chromaticity, date ----

struct XYZCase
{
    double in[3];
    float out[3];
};

class XYZTag_ : public ::testing::TestWithParam<XYZCase>
{
};

TEST_P(XYZTag_, HundredScaleIsBroughtToOne)
{
    const XYZCase& c = GetParam();
    auto p = ReadOne("bkpt", XYZTag(c.in[0], c.in[1], c.in[2]));
    ASSERT_TRUE(p);
    const sCIEXYZ* v = Tag<sCIEXYZ>(p, "bkpt");
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->X, c.out[0], 2e-5);
    EXPECT_NEAR(v->Y, c.out[1], 2e-5);
    EXPECT_NEAR(v->Z, c.out[2], 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, XYZTag_,
    ::testing::Values(XYZCase{{96.42, 100.0, 82.49}, {0.9642f, 1.0f, 0.8249f}},
        XYZCase{{2.5, 1.0, 2.5}, {2.5f, 1.0f, 2.5f}}, XYZCase{{0.25, 0.5, 0.125}, {0.25f, 0.5f, 0.125f}}));

TEST(XYZTag, OtherTypeUnderWhitePointFailsTheProfile)
{
    MessageCapture log;
    EXPECT_FALSE(ReadOne("wtpt", Bytes().sig("sf32").u32(0).s15(1).s15(1).s15(1)));
    EXPECT_TRUE(log.contains("Bad tag signature 73663332 found")) << log.all();
}

TEST(MatrixTag, ReadsRowsAndWritesBack)
{
    Bytes b;
    b.sig("sf32").u32(0);
    const double m[9] = {1.0479, 0.0229, -0.0502, 0.0296, 0.9904, -0.0171, -0.0092, 0.0151, 0.7519};
    for (double e : m)
        b.s15(e);
    auto p = ReadOne("chad", b);
    ASSERT_TRUE(p);
    const sMatrix3* v = Tag<sMatrix3>(p, "chad");
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->m[0][2], -0.0502, 1e-4);
    EXPECT_NEAR(v->m[2][0], -0.0092, 1e-4);
    EXPECT_EQ(Rewritten(p, "chad"), QByteArray(b));
}

TEST(MatrixTag, WrongSizeFails)
{
    MessageCapture log;
    EXPECT_FALSE(ReadOne("chad", Bytes().sig("sf32").u32(0).zeros(32)));
    EXPECT_TRUE(log.contains("Bad array size of 3 entries.")) << log.all();
}

TEST(ChromaticityTag, ReadsAndWritesBack)
{
    const QByteArray tag
        = Bytes().sig("chrm").u32(0).u16(3).u16(0).s15(0.64).s15(0.33).s15(0.3).s15(0.6).s15(0.15).s15(0.06);
    auto p = ReadOne("chrm", tag);
    ASSERT_TRUE(p);
    const sChromaticity* c = Tag<sChromaticity>(p, "chrm");
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->green.y, 0.6, 1e-4);
    EXPECT_EQ(c->blue.Y, 1.0f);
    EXPECT_EQ(Rewritten(p, "chrm"), tag);
}

TEST(ChromaticityTag, ChannelCountOtherThanThreeFails)
{
    MessageCapture log;
    EXPECT_FALSE(ReadOne("chrm", Bytes().sig("chrm").u32(0).u16(2).u16(0).zeros(16)));
    EXPECT_TRUE(log.contains("Bad channels count 2.")) << log.all();
}

TEST(DateTimeTag, ReadsLocalFieldsAndWritesThemBack)
{
    const QByteArray tag = Bytes().sig("dtim").u32(0).u16(2019).u16(11).u16(3).u16(8).u16(7).u16(6);
    auto p = ReadOne("calt", tag);
    ASSERT_TRUE(p);
    const QDateTime* dt = Tag<QDateTime>(p, "calt");
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->date(), QDate(2019, 11, 3));
    EXPECT_EQ(dt->time(), QTime(8, 7, 6));
    EXPECT_EQ(Rewritten(p, "calt"), tag);
}

// ---- texts ----

TEST(TextTag, Version2WritesDescriptionWithCountAndEmptyOtherParts)
{
    auto p = ReadOne("dmnd", TextTag("ACME"));
    ASSERT_TRUE(p);
    const QByteArray out = Rewritten(p, "dmnd");
    EXPECT_EQ(out, DescTag("ACME"));
    EXPECT_EQ(GetU32(out, 8), 5u);
    EXPECT_EQ(out.size(), 12 + 5 + 78);
}

TEST(TextTag, Version4WritesOneEnglishRecord)
{
    auto p = ReadOne("dmnd", DescTag("ACME"), 0x04200000);
    ASSERT_TRUE(p);
    EXPECT_EQ(Rewritten(p, "dmnd"), MlucTag({{"en", "US", "ACME"}}));
}

TEST(TextTag, CopyrightAndTargetStayPlainText)
{
    auto v2 = ReadOne("cprt", TextTag("No rights"));
    ASSERT_TRUE(v2);
    EXPECT_EQ(Rewritten(v2, "cprt"), TextTag("No rights"));
    auto v4 = ReadOne("targ", TextTag("FOGRA39"), 0x04200000);
    ASSERT_TRUE(v4);
    EXPECT_EQ(Rewritten(v4, "targ"), TextTag("FOGRA39"));
}

TEST(TextTag, NonAsciiTextSurvivesARoundTripWhateverTheLocale)
{
    const QString name = QString::fromUtf8("Gr\xC3\xBCn \xC2\xA9 \xE2\x82\xAC");
    for (uint32_t version : {0x02100000u, 0x04200000u}) {
        cProfile p;
        p.SetVersion(version);
        p.SetTag(TagSig("desc"), name);
        p.SetTag(TagSig("cprt"), name);
        auto back = Read(Write(p));
        ASSERT_TRUE(back);
        EXPECT_EQ(*Tag<QString>(back, "desc"), name);
        EXPECT_EQ(*Tag<QString>(back, "cprt"), name);
    }
}

struct MlucCase
{
    const char* name;
    std::vector<MlucRecord> records;
    const char* expected;
};

class MlucSelection : public ::testing::TestWithParam<MlucCase>
{
};

TEST_P(MlucSelection, TakesUSEnglishThenEnglishThenTheFirst)
{
    auto p = ReadOne("desc", MlucTag(GetParam().records));
    ASSERT_TRUE(p);
    EXPECT_EQ(Tag<QString>(p, "desc")->toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MlucSelection,
    ::testing::Values(
        MlucCase{"USWins", {{"fr", "FR", "Bonjour"}, {"en", "GB", "Colour"}, {"en", "US", "Color"}}, "Color"},
        MlucCase{"FirstWhenNoEnglish", {{"de", "DE", "Farbe"}, {"fr", "FR", "Couleur"}}, "Farbe"},
        MlucCase{"LastEnglish", {{"de", "DE", "Farbe"}, {"en", "GB", "Colour"}}, "Colour"},
        MlucCase{"NoRecords", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct OddText
{
    const char* name;
    QByteArray data;
};

class OddMluc : public ::testing::TestWithParam<OddText>
{
};

// Record tables that do not fit the tag read as an empty text, as the reader does for a record
// size it does not know, without running through billions of records or reading elsewhere.
TEST_P(OddMluc, ReadsAsEmptyText)
{
    auto p = ReadOne("desc", GetParam().data);
    ASSERT_TRUE(p);
    EXPECT_TRUE(Tag<QString>(p, "desc")->isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OddMluc,
    ::testing::Values(
        OddText{"HugeCount", Bytes().sig("mluc").u32(0).u32(0xFFFFFFFF).u32(12).raw("enUS").u32(4).u32(0x7FFFFFF0)},
        OddText{
            "OffsetInsideRecordTable", Bytes().sig("mluc").u32(0).u32(1).u32(12).raw("enUS").u32(8).u32(4).zeros(8)},
        OddText{"OffsetBeyondTag", Bytes().sig("mluc").u32(0).u32(1).u32(12).raw("enUS").u32(8).u32(4000).zeros(8)},
        OddText{"RecordSize16", Bytes().sig("mluc").u32(0).u32(1).u32(16).zeros(16)}),
    [](const auto& info) { return std::string(info.param.name); });

class BadTextTag : public ::testing::TestWithParam<BadTag>
{
};

TEST_P(BadTextTag, FailsTheProfile)
{
    ExpectRefused("desc", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadTextTag,
    ::testing::Values(BadTag{"DescCountBeyondSize", Bytes().sig("desc").u32(0).u32(1000).raw("abc"),
                          "Invalid TextDescriptionType structure"},
        BadTag{"DescTooShort", Bytes().sig("desc").u32(0), "Invalid TextDescriptionType structure"},
        BadTag{"OtherType", CurvTag({}), "Bad tag signature 63757276 found"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- raw tags ----

TEST(RawTag, UnknownSignatureIsWrittenBackByteForByteAndPadded)
{
    const QByteArray tag("ncl2\0\0\0\0\x01", 9);
    IccBuilder b;
    b.tag("ncl2", tag).tag("zzzz", QByteArray("abcde"));
    auto p = Read(b.build());
    ASSERT_TRUE(p);
    const QByteArray out = Write(*p);
    EXPECT_EQ(TagBytes(out, MakeSignature("ncl2")), tag);
    EXPECT_EQ(TagBytes(out, MakeSignature("zzzz")), QByteArray("abcde"));
    // Tags in ascending signature order, each starting on a multiple of 4: 5 bytes + 3 zero bytes.
    const uint32_t second = GetU32(out, 132 + 12 + 4);
    const uint32_t first = GetU32(out, 132 + 4);
    EXPECT_EQ(second - first, 12u); // 'ncl2' < 'zzzz'
    EXPECT_EQ(uint32_t(out.size()), GetU32(out, 0));
    EXPECT_EQ(out.right(3), QByteArray(3, '\0'));
}

TEST(RawTag, CopyKeepsTheBytes)
{
    sUnknownTag raw;
    raw.data = QByteArray("vcgt1234");
    const TagObject source(raw);
    TagObjectPtr copy = UnknownTagHandlers.copyOrCreate(&source, 0);
    EXPECT_EQ(std::get<sUnknownTag>(*copy).data, raw.data);
    TagObjectPtr made = UnknownTagHandlers.copyOrCreate(nullptr, 6);
    EXPECT_EQ(std::get<sUnknownTag>(*made).data, QByteArray(6, '\0'));
}

// ---- LUTs ----

// An 'mft2' tag: tables given per channel, grid as given.
QByteArray Lut16(int in, int out, int points, const std::vector<std::vector<uint16_t>>& inTables,
    const std::vector<uint16_t>& grid, const std::vector<std::vector<uint16_t>>& outTables,
    const double* matrix = nullptr)
{
    static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Bytes b;
    b.sig("mft2").u32(0).u8(uint32_t(in)).u8(uint32_t(out)).u8(uint32_t(points)).u8(0);
    for (int k = 0; k < 9; ++k)
        b.s15((matrix ? matrix : identity)[k]);
    b.u16(uint32_t(inTables.empty() ? 0 : inTables[0].size()))
        .u16(uint32_t(outTables.empty() ? 0 : outTables[0].size()));
    for (const auto& t : inTables)
        for (uint16_t v : t)
            b.u16(v);
    for (uint16_t v : grid)
        b.u16(v);
    for (const auto& t : outTables)
        for (uint16_t v : t)
            b.u16(v);
    return b;
}

std::vector<uint16_t> Ramp(int n, int wobble = 0)
{
    std::vector<uint16_t> t(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        t[size_t(k)] = uint16_t(std::min(65535L, std::lround(k * 65535.0 / (n - 1)) + (k % 2 ? wobble : 0)));
    return t;
}

std::vector<uint16_t> Grid(int points, int in, int out, uint32_t seed)
{
    size_t n = size_t(out);
    for (int k = 0; k < in; ++k)
        n *= size_t(points);
    std::vector<uint16_t> g(n);
    for (auto& v : g) {
        seed = seed * 1103515245u + 12345u;
        v = uint16_t(seed >> 16);
    }
    return g;
}

TEST(Lut16Tag, NearIdentityTablesAreDroppedAndWrittenAsTwoEntries)
{
    const auto grid = Grid(3, 3, 3, 7);
    const std::vector<uint16_t> curve = {0, 1000, 9000, 30000, 65535};
    auto p = ReadOne("A2B0", Lut16(3, 3, 3, {Ramp(256, 3), Ramp(256, 2), Ramp(256)}, grid, {curve, curve, curve}));
    ASSERT_TRUE(p);
    const cLUT* lut = Tag<cLUT>(p, "A2B0");
    ASSERT_TRUE(lut);
    EXPECT_FALSE(lut->Flags() & cLUT::StageInputCurves);
    EXPECT_TRUE(lut->Flags() & cLUT::StageOutputCurves);
    EXPECT_EQ(lut->Grid(), grid);
    const std::vector<uint16_t> two = {0, 0xFFFF};
    EXPECT_EQ(Rewritten(p, "A2B0"), Lut16(3, 3, 3, {two, two, two}, grid, {curve, curve, curve}));
}

TEST(Lut16Tag, MatrixAndTablesWriteBackByteForByte)
{
    const double m[9] = {0.9, 0.05, 0.05, 0.1, 0.8, 0.1, 0.0, 0.2, 0.8};
    const std::vector<uint16_t> in = {0, 20000, 65535};
    const QByteArray tag = Lut16(3, 4, 5, {in, in, in}, Grid(5, 3, 4, 3), {Ramp(4, 9), Ramp(4), Ramp(4), Ramp(4)}, m);
    auto p = ReadOne("B2A0", tag, 0x02100000, "CMYK", "Lab ");
    ASSERT_TRUE(p);
    const cLUT* lut = Tag<cLUT>(p, "B2A0");
    ASSERT_TRUE(lut);
    EXPECT_TRUE(lut->Flags() & cLUT::StageMatrix1);
    EXPECT_EQ(Rewritten(p, "B2A0"), tag);
}

TEST(Lut16Tag, NoGridIsAnIdentityLUT)
{
    const std::vector<uint16_t> two = {0, 0xFFFF};
    const QByteArray tag = Lut16(3, 3, 0, {two, two, two}, {}, {two, two, two});
    auto p = ReadOne("A2B0", tag);
    ASSERT_TRUE(p);
    const cLUT* lut = Tag<cLUT>(p, "A2B0");
    ASSERT_TRUE(lut);
    EXPECT_EQ(lut->Flags(), 0u);
    EXPECT_EQ(Rewritten(p, "A2B0"), tag);
}

class BadLutTag : public ::testing::TestWithParam<BadTag>
{
};

TEST_P(BadLutTag, FailsCleanlyBeforeAllocating)
{
    ExpectRefused("A2B0", GetParam());
}

QByteArray Lut16Header(int in, int out, int points, int n, int m)
{
    Bytes b;
    b.sig("mft2").u32(0).u8(uint32_t(in)).u8(uint32_t(out)).u8(uint32_t(points)).u8(0);
    for (int k = 0; k < 9; ++k)
        b.s15(k % 4 == 0 ? 1.0 : 0.0);
    return b.u16(uint32_t(n)).u16(uint32_t(m)).zeros(64);
}

QByteArray AB(const char (&type)[5], int in, int out, uint32_t clutOffset, const QByteArray& clut)
{
    Bytes b;
    b.sig(type).u32(0).u8(uint32_t(in)).u8(uint32_t(out)).u16(0);
    b.u32(0).u32(0).u32(0).u32(clutOffset).u32(0);
    return b.raw(clut);
}

QByteArray Clut(std::initializer_list<int> points, int precision, int values)
{
    Bytes b;
    int k = 0;
    for (int p : points) {
        b.u8(uint32_t(p));
        ++k;
    }
    b.zeros(16 - k).u8(uint32_t(precision)).zeros(3);
    return b.zeros(values * precision);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadLutTag,
    ::testing::Values(BadTag{"Lut16With17Inputs", Lut16Header(17, 3, 0, 2, 2), "Bad LUT channel counts"},
        BadTag{"Lut16WithNoOutputs", Lut16Header(3, 0, 2, 2, 2), "Bad LUT channel counts"},
        BadTag{"Lut16OnePointGrid", Lut16Header(3, 3, 1, 2, 2), "1 point"},
        BadTag{"Lut16HugeGrid", Lut16Header(8, 16, 255, 2, 2), "Too large LUT grid"},
        BadTag{"Lut16NineInputGrid", Lut16Header(9, 3, 2, 2, 2), "Bad LUT grid with 9 inputs"},
        BadTag{"Lut16OneEntryTable", Lut16Header(3, 3, 2, 1, 2), "Bad LUT table of 1 entry"},
        BadTag{"Lut16GridBeyondTag", Lut16Header(3, 3, 33, 2, 2), "more bytes than it has"},
        BadTag{"Lut16TablesBeyondTag", Lut16Header(3, 3, 0, 4096, 2), "more bytes than it has"},
        BadTag{"ABDifferentGridCounts", AB("mAB ", 3, 3, 32, Clut({2, 3, 2}, 2, 36)), "CLUT grid points differ"},
        BadTag{"ABZeroPointGrid", AB("mAB ", 3, 3, 32, Clut({0, 0, 0}, 2, 0)), "Bad CLUT of 0 grid points"},
        BadTag{"ABPrecision3", AB("mAB ", 3, 3, 32, Clut({2, 2, 2}, 3, 24)), "Unknow CLUT precission of '3'"},
        BadTag{"ABShortClutHeader", AB("mAB ", 3, 3, 32, QByteArray(12, '\2')), "Invalid CLUT structure"},
        BadTag{"ABOffsetOutsideTag", AB("mAB ", 3, 3, 4000, Clut({2, 2, 2}, 2, 24)), "Bad element offset 4000"},
        BadTag{"ABOffsetInHeader", AB("mAB ", 3, 3, 8, Clut({2, 2, 2}, 2, 24)), "Bad element offset 8"},
        BadTag{"ABClutBeyondTag", AB("mAB ", 3, 3, 32, Clut({9, 9, 9}, 2, 10)), "more bytes than it has"},
        BadTag{"OtherType", CurvTag({}), "Bad tag signature 63757276 found"}),
    [](const auto& info) { return std::string(info.param.name); });

// An 8-bit LUT: tables and grid as bytes.
QByteArray Lut8(
    int in, int out, int points, const std::vector<uint8_t>& grid, const double* matrix = nullptr, int tableWobble = 0)
{
    static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Bytes b;
    b.sig("mft1").u32(0).u8(uint32_t(in)).u8(uint32_t(out)).u8(uint32_t(points)).u8(0);
    for (int k = 0; k < 9; ++k)
        b.s15((matrix ? matrix : identity)[k]);
    for (int c = 0; c < in; ++c)
        for (int k = 0; k < 256; ++k)
            b.u8(uint32_t(std::min(255, k + (k % 2 ? tableWobble : 0))));
    for (uint8_t v : grid)
        b.u8(v);
    for (int c = 0; c < out; ++c)
        for (int k = 0; k < 256; ++k)
            b.u8(uint32_t(k));
    return b;
}

std::vector<uint8_t> Grid8(int points, int in, int out)
{
    std::vector<uint8_t> g;
    for (uint16_t v : Grid(points, in, out, 11))
        g.push_back(uint8_t(v >> 8));
    g.front() = 255;
    g.back() = 128;
    return g;
}

// A profile of the version over the colour space, with Lab as its connection space and the one
// tag, read back.
cProfile::ptr_t ReadLabProfile(uint32_t version, const char* space, const char* signature, const QByteArray& tag)
{
    IccBuilder b;
    b.version = version;
    b.colorSpace = SignatureOf(space);
    b.pcs = MakeSignature("Lab ");
    b.tags.emplace_back(SignatureOf(signature), tag);
    return Read(b.build());
}

struct Lut8Case
{
    const char* name;
    const char* space;
    const char* signature;
    bool matrixScaled;
    bool gridScaled;
};

class Lut8LabTag : public ::testing::TestWithParam<Lut8Case>
{
};

// In a Lab-PCS profile the 8-bit LUT is adjusted on reading (grid b x 256, matrix x 257/256);
// writing undoes exactly that, so a profile written back reads as the same LUT and the same bytes.
TEST_P(Lut8LabTag, AdjustsOnReadingAndRoundTripsUnchanged)
{
    const Lut8Case& c = GetParam();
    const double m[9] = {1.0, 0.0, 0.0, 0.0, 0.75, 0.0, 0.0, 0.0, 0.5};
    const auto grid = Grid8(3, 3, 3);
    const QByteArray tag = Lut8(3, 3, 3, grid, m, 1);
    auto p = ReadLabProfile(IccBuilder().version, c.space, c.signature, tag);
    ASSERT_TRUE(p);
    const int32_t sig = int32_t(SignatureOf(c.signature));
    cLUT* lut = nullptr;
    ASSERT_TRUE(p->FindTag(sig, lut));
    EXPECT_EQ(lut->Grid()[0], c.gridScaled ? 255 * 256 : 255 * 257);
    EXPECT_EQ(lut->Grid().back(), c.gridScaled ? 128 * 256 : 128 * 257);
    EXPECT_EQ(
        lut->Matrix1().m[1][1], c.matrixScaled ? std::lround(0.75 * 1.00390625 * 65536) : std::lround(0.75 * 65536));

    const QByteArray once = Write(*p);
    EXPECT_EQ(TagBytes(once, uint32_t(sig)), tag);
    auto again = Read(once);
    ASSERT_TRUE(again);
    cLUT* lut2 = nullptr;
    ASSERT_TRUE(again->FindTag(sig, lut2));
    EXPECT_EQ(lut2->Grid(), lut->Grid());
    EXPECT_EQ(lut2->Matrix1().m[1][1], lut->Matrix1().m[1][1]);
    EXPECT_EQ(TagBytes(Write(*again), uint32_t(sig)), tag);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lut8LabTag,
    ::testing::Values(Lut8Case{"LabSpace", "Lab ", "A2B0", true, true},
        Lut8Case{"DeviceToPCS", "RGB ", "A2B0", false, true}, Lut8Case{"PCSToDevice", "RGB ", "B2A1", true, false},
        Lut8Case{"Gamut", "CMY ", "gamt", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lut8Tag, IdentityMatrixBecomesTheLabScaleAndIsWrittenAsIdentity)
{
    const QByteArray tag = Lut8(3, 3, 2, Grid8(2, 3, 3));
    IccBuilder b;
    b.pcs = MakeSignature("Lab ");
    b.tag("B2A0", tag);
    auto p = Read(b.build());
    ASSERT_TRUE(p);
    const cLUT* lut = Tag<cLUT>(p, "B2A0");
    ASSERT_TRUE(lut);
    EXPECT_TRUE(lut->Flags() & cLUT::StageMatrix1);
    EXPECT_EQ(lut->Matrix1().m[0][0], 65792); // 1.00390625
    EXPECT_EQ(Rewritten(p, "B2A0"), tag);
}

// Reading scales the matrix of an 8-bit LUT in a Lab-PCS profile by 257/256; writing must give back
// the file's own values: a diagonal of 255/256 (which scales to within 1e-4 of the identity, so the
// stage must stay) and elements large enough that single precision would drop their low bits.
TEST(Lut8Tag, LabMatrixElementsRoundTripExactly)
{
    const double matrices[][9] = {
        {0.99609375, 0.0, 0.0, 0.0, 0.99609375, 0.0, 0.0, 0.0, 0.99609375},
        {1.0, 7697510 / 65536.0, 14336.0, 0.0, 1.0, -3.0 - 1 / 65536.0, 0.0, -9999.99998474, 1.0},
        {0.25, 0.5, 0.75, -0.25, -0.5, -0.75, 1.5, 2.5, 3.5},
    };
    for (const auto& m : matrices) {
        SCOPED_TRACE(m[1]);
        const QByteArray tag = Lut8(3, 3, 2, Grid8(2, 3, 3), m);
        IccBuilder b;
        b.pcs = MakeSignature("Lab ");
        b.tag("B2A0", tag);
        auto p = Read(b.build());
        ASSERT_TRUE(p);
        const cLUT* lut = Tag<cLUT>(p, "B2A0");
        ASSERT_TRUE(lut);
        EXPECT_TRUE(lut->Flags() & cLUT::StageMatrix1);
        EXPECT_EQ(lut->Matrix1().m[0][0], std::lround(m[0] * 65536 * 257 / 256));
        EXPECT_EQ(Rewritten(p, "B2A0"), tag);
    }
}

TEST(Lut8Tag, WithoutLabPCSGridIsScaledBy257)
{
    const QByteArray tag = Lut8(3, 3, 2, Grid8(2, 3, 3));
    auto p = ReadOne("A2B0", tag);
    ASSERT_TRUE(p);
    EXPECT_EQ(Tag<cLUT>(p, "A2B0")->Grid()[0], 255 * 257);
    EXPECT_EQ(Rewritten(p, "A2B0"), tag);
}

TEST(Lut8Tag, WritingTablesOfOtherLengthsFails)
{
    cProfile p;
    cLUT lut(2, 3, 3, false);
    lut.SetTagType(MakeSignature("mft1"));
    cToneCurve curves[3];
    for (auto& c : curves)
        c.SetTable(Ramp(100, 5));
    lut.SetCurves(1, curves);
    p.SetTag(TagSig("A2B0"), lut);
    MessageCapture log;
    EXPECT_TRUE(Write(p).isEmpty());
    EXPECT_TRUE(log.contains("LUT8 needs 256 entries on prelinearization")) << log.all();
}

// 'mAB ' / 'mBA ' with every element, written back to the same bytes.
QByteArray FullAB(const char (&type)[5], int in, int out)
{
    Bytes b;
    b.sig(type).u32(0).u8(uint32_t(in)).u8(uint32_t(out)).u16(0);
    const bool atob = type[1] == 'A';
    const int bCount = atob ? out : in;
    const int aCount = atob ? in : out;
    Bytes body;
    uint32_t offsets[5] = {};
    auto mark = [&](int e) { offsets[e] = 32 + uint32_t(body.data().size()); };
    mark(0);
    for (int k = 0; k < bCount; ++k)
        body.raw(ParaTag(2, {1.0 + 0.1 * k, 1.0, 0.0, 0.0})).pad4();
    mark(1);
    for (double v : {0.9, 0.1, 0.0, 0.05, 0.9, 0.05, 0.0, 0.1, 0.9, 0.01, 0.0, -0.01})
        body.s15(v);
    mark(2);
    for (int k = 0; k < bCount; ++k)
        body.raw(CurvTag({0, 30000, 65535})).pad4();
    mark(3);
    body.raw(Clut({2, 2, 2}, 2, 0));
    // The writer puts the count into all 16 bytes of the CLUT header.
    QByteArray clutHeader(16, '\2');
    QByteArray bd = body.data();
    bd.replace(int(offsets[3] - 32), 16, clutHeader);
    Bytes body2;
    body2.raw(bd);
    for (uint16_t v : Grid(2, in, out, 5))
        body2.u16(v);
    body2.pad4();
    offsets[4] = 32 + uint32_t(body2.data().size());
    for (int k = 0; k < aCount; ++k)
        body2.raw(CurvTag({0, 40000, 65535})).pad4();
    for (uint32_t o : offsets)
        b.u32(o);
    return b.raw(body2);
}

TEST(LutABTag, AllElementsWriteBackByteForByte)
{
    for (const char* type : {"mAB ", "mBA "}) {
        const QByteArray tag = type[1] == 'A' ? FullAB("mAB ", 3, 3) : FullAB("mBA ", 3, 3);
        IccBuilder b;
        b.version = 0x04200000;
        b.tag(type[1] == 'A' ? "A2B0" : "B2A0", tag);
        auto p = Read(b.build());
        ASSERT_TRUE(p) << type;
        const QByteArray out = Write(*p);
        EXPECT_EQ(TagBytes(out, MakeSignature(type[1] == 'A' ? "A2B0" : "B2A0")), tag) << type;
    }
}

// A grid whose bytes are not a multiple of four (27 entries of one output, 8- or 16-bit) is padded:
// the curves after it start on a four-byte boundary, as every other reader requires, and read back.
TEST(LutABTag, ElementsAfterAnOddGridStartOnFourByteBoundaries)
{
    for (int precision : {1, 2}) {
        SCOPED_TRACE(precision);
        cLUT lut(3, 3, 1, false);
        lut.SetTagType(MakeSignature("mAB "));
        lut.SetPrecision(precision);
        for (size_t k = 0; k < lut.Grid().size(); ++k)
            lut.GridData()[k] = uint16_t(k * 2570);
        cToneCurve in[3], out[1];
        for (auto& c : in)
            c.SetTable({0, 20000, 65535});
        out[0].SetTable({0, 50000, 65535});
        lut.SetCurves(1, in);
        lut.SetCurves(2, out);
        cProfile p;
        p.SetTag(TagSig("A2B0"), lut);
        const QByteArray tag = TagBytes(Write(p), MakeSignature("A2B0"));
        ASSERT_GE(tag.size(), 32);
        int elements = 0;
        for (int e = 0; e < 5; ++e) {
            const uint32_t offset = qFromBigEndian<quint32>(tag.constData() + 12 + 4 * e);
            if (offset == 0)
                continue;
            ++elements;
            EXPECT_EQ(offset % 4, 0u) << "element " << e;
        }
        EXPECT_EQ(elements, 3);

        IccBuilder b;
        b.version = 0x04200000;
        b.tag("A2B0", tag);
        auto back = Read(b.build());
        ASSERT_TRUE(back);
        const cLUT* read = Tag<cLUT>(back, "A2B0");
        ASSERT_TRUE(read);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(read->Curves(1)[c].Table(), in[c].Table()) << "input curve " << c;
        EXPECT_EQ(read->Curves(2)[0].Table(), out[0].Table());
    }
}

struct LabFlagsCase
{
    const char* name;
    const char* signature;
    const char* type;
    const char* space;
    int outputs;
    uint32_t expected;
};

class V4LabFlags : public ::testing::TestWithParam<LabFlagsCase>
{
};

// Only the sides that carry Lab values change encoding: never device values, never past the
// LUT's channels.
TEST_P(V4LabFlags, MarkOnlyTheLabSides)
{
    const LabFlagsCase& c = GetParam();
    const bool atob = c.type[1] == 'A';
    const int in = 3;
    auto p = ReadLabProfile(
        0x04200000, c.space, c.signature, atob ? FullAB("mAB ", in, c.outputs) : FullAB("mBA ", in, c.outputs));
    ASSERT_TRUE(p);
    cLUT* lut = nullptr;
    ASSERT_TRUE(p->FindTag(int32_t(SignatureOf(c.signature)), lut));
    EXPECT_EQ(lut->Flags() & (cLUT::StageLabV2ToV4 | cLUT::StageLabV4ToV2), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, V4LabFlags,
    ::testing::Values(LabFlagsCase{"DeviceToPCS", "A2B0", "mAB ", "CMY ", 3, cLUT::StageLabV4ToV2},
        LabFlagsCase{"PCSToDevice", "B2A0", "mBA ", "RGB ", 3, cLUT::StageLabV2ToV4},
        LabFlagsCase{"PCSToCMYK", "B2A1", "mBA ", "CMYK", 4, cLUT::StageLabV2ToV4},
        LabFlagsCase{"GamutOneOutput", "gamt", "mBA ", "RGB ", 1, cLUT::StageLabV2ToV4},
        LabFlagsCase{"PreviewBothSides", "pre0", "mAB ", "RGB ", 3, cLUT::StageLabV2ToV4 | cLUT::StageLabV4ToV2},
        LabFlagsCase{"LabSpaceBothSides", "B2A0", "mBA ", "Lab ", 3, cLUT::StageLabV2ToV4 | cLUT::StageLabV4ToV2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(V4LabFlags, DeviceFullScaleStaysFullScale)
{
    // PCS to RGB whose grid gives full scale everywhere: the device side keeps 0xFFFF, so 8-bit
    // output is 255, not 254.
    Bytes b;
    b.sig("mBA ").u32(0).u8(3).u8(3).u16(0).u32(32).u32(0).u32(0).u32(68).u32(0);
    for (int k = 0; k < 3; ++k)
        b.raw(CurvTag({})).pad4();
    b.raw(QByteArray(16, '\2')).u8(2).zeros(3);
    for (int k = 0; k < 24; ++k)
        b.u16(0xFFFF);
    IccBuilder pb;
    pb.version = 0x04200000;
    pb.pcs = MakeSignature("Lab ");
    pb.tag("B2A0", b);
    auto p = Read(pb.build());
    ASSERT_TRUE(p);
    const cLUT* lut = Tag<cLUT>(p, "B2A0");
    ASSERT_TRUE(lut && lut->IsValid());
    const uint16_t in[3] = {0x8000, 0x8000, 0x8000};
    uint16_t out[3] = {};
    lut->Eval(in, out);
    EXPECT_EQ(out[0], 0xFFFF);
    EXPECT_EQ(out[2], 0xFFFF);
}

// ---- helpers ----

TEST(TagHelpers, IdentityTableAllowsThreeUnits)
{
    std::vector<uint16_t> t = Ramp(17);
    EXPECT_TRUE(IsIdentityTable(t.data(), 17));
    t[5] += 3;
    EXPECT_TRUE(IsIdentityTable(t.data(), 17));
    t[5] += 1;
    EXPECT_FALSE(IsIdentityTable(t.data(), 17));
    EXPECT_TRUE(IsIdentityTable(nullptr, 0));
}

TEST(TagHelpers, FixedRoundsHalfAwayFromZeroAndSaturates)
{
    EXPECT_EQ(FloatToFixed(1.0f), 65536);
    EXPECT_EQ(FloatToFixed(-0.5f / 65536.0f), -1);
    EXPECT_EQ(FloatToFixed(0.5f / 65536.0f), 1);
    EXPECT_EQ(FloatToFixed(1e9f), INT32_MAX);
    EXPECT_EQ(FloatToFixed(std::nanf("")), 0);
    EXPECT_EQ(FloatToU8Fixed8(2.19921875f), 0x0233);
}

TEST(TagHelpers, DispatchBySignature)
{
    EXPECT_EQ(&TagTypeDispatch(TagSig("wtpt")), &XYZTagHandlers);
    EXPECT_EQ(&TagTypeDispatch(TagSig("vued")), &TextTagHandlers);
    EXPECT_EQ(&TagTypeDispatch(TagSig("chad")), &MatrixTagHandlers);
    EXPECT_EQ(&TagTypeDispatch(TagSig("kTRC")), &CurveTagHandlers);
    EXPECT_EQ(&TagTypeDispatch(TagSig("pre2")), &LUTTagHandlers);
    EXPECT_EQ(&TagTypeDispatch(TagSig("chrm")), &ChromaticityTagHandlers);
    EXPECT_EQ(&TagTypeDispatch(TagSig("calt")), &DateTimeTagHandlers);
    EXPECT_EQ(&TagTypeDispatch(TagSig("ncl2")), &UnknownTagHandlers);
}

} // namespace
