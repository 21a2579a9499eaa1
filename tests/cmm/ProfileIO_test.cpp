// Reading and writing whole profiles: real profiles against their checked-in dumps and written
// back, the profile identifier, header and directory rules, and malformed files that must fail
// cleanly.
//
// VEMAR_REGENERATE_ICC_DUMPS=1 rewrites the dumps in tests/data/icc/ instead of comparing them.

#include "IccDump.h"
#include "IccTestSupport.h"

#include "LittleRoom.h"
#include "cmm/Profile.h"
#include "cmm/ProfileFile.h"
#include "support/TestName.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vemar::CMM;
using namespace IccTest;

namespace {

const QString DataDir = QStringLiteral(VEMAR_SOURCE_DIR "/tests/data/icc");

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

using Vemar::Testing::CaseTestName;

// The name of a case over a file: the file name as a test's name.
struct FileTestName
{
    template <typename Info> std::string operator()(const Info& info) const
    {
        return Vemar::Testing::TestName(info.param.file);
    }
};

struct RealProfile
{
    const char* file; // below tests/data/icc, or the resource profile
    // Tags whose written form differs from the file on purpose; everything else must come back
    // byte for byte. Texts are rewritten in the form of the profile's version.
    std::vector<const char*> rewritten;
};

QString PathOf(const RealProfile& r)
{
    const QString name = QString::fromLatin1(r.file);
    if (name == QLatin1String("cmyk.icc"))
        return QStringLiteral(VEMAR_SOURCE_DIR "/resources/cmyk.icc");
    return DataDir + '/' + name;
}

class RealProfiles : public ::testing::TestWithParam<RealProfile>
{
};

TEST_P(RealProfiles, MatchTheirDump)
{
    const QString path = PathOf(GetParam());
    cProfile::ptr_t p(new cProfile);
    ASSERT_TRUE(p->Open(path)) << path.toStdString();
    const QString dump = DumpProfile(*p);
    const QString dumpPath = DataDir + "/dumps/" + QString::fromLatin1(GetParam().file) + ".txt";
    if (qEnvironmentVariableIntValue("VEMAR_REGENERATE_ICC_DUMPS") == 1) {
        QDir().mkpath(QFileInfo(dumpPath).path());
        QFile out(dumpPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(dump.toUtf8());
        return;
    }
    EXPECT_EQ(QString::fromUtf8(ReadFile(dumpPath)).toStdString(), dump.toStdString())
        << "regenerate with VEMAR_REGENERATE_ICC_DUMPS=1 when the change is meant";
}

TEST_P(RealProfiles, WriteBackKeepsEveryTagTheEngineKeeps)
{
    const QByteArray original = ReadFile(PathOf(GetParam()));
    auto p = Read(original);
    ASSERT_TRUE(p);
    const QByteArray written = Write(*p);
    ASSERT_FALSE(written.isEmpty());
    EXPECT_EQ(GetU32(written, 0), uint32_t(written.size()));
    const uint32_t count = GetU32(original, 128);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t sig = GetU32(original, 132 + 12 * int(k));
        // Texts are written in the form of the profile's version, in one language.
        if (&TagTypeDispatch(int32_t(sig)) == &TextTagHandlers)
            continue;
        bool exempt = false;
        for (const char* r : GetParam().rewritten)
            exempt = exempt || MakeSignature(r[0], r[1], r[2], r[3]) == sig;
        if (exempt)
            continue;
        const QByteArray before
            = original.mid(int(GetU32(original, 136 + 12 * int(k))), int(GetU32(original, 140 + 12 * int(k))));
        const QByteArray after = TagBytes(written, sig);
        // Some writers count their padding into the tag size.
        EXPECT_EQ(after.toHex().toStdString(), before.left(after.size()).toHex().toStdString())
            << Sig(sig).toStdString();
        EXPECT_EQ(before.mid(after.size()), QByteArray(std::max(0, before.size() - after.size()), '\0'))
            << Sig(sig).toStdString();
    }
}

// Whatever is rewritten, writing what was read back reads as the same profile and the same bytes.
TEST_P(RealProfiles, ReadWriteReadIsStable)
{
    auto p = Read(ReadFile(PathOf(GetParam())));
    ASSERT_TRUE(p);
    const QByteArray once = Write(*p);
    auto again = Read(once);
    ASSERT_TRUE(again);
    EXPECT_EQ(DumpProfile(*again).section('\n', 6).toStdString(), DumpProfile(*p).section('\n', 6).toStdString());
    EXPECT_EQ(Write(*again), once);
}

// Argyll's public-domain reference profiles (v2 matrix-shapers, a v2 Lab LUT profile), a v4
// CMYK profile of our own with 'mAB '/'mBA ' LUTs, the gray profile the malformed files start from,
// and the bundled CMYK output profile.
INSTANTIATE_TEST_SUITE_P(Files, RealProfiles,
    ::testing::Values(RealProfile{"argyll-sRGB.icm", {}}, RealProfile{"argyll-ProPhoto.icm", {}},
        RealProfile{"argyll-ClayRGB1998.icm", {}}, RealProfile{"argyll-Rec2020.icm", {}},
        RealProfile{"argyll-Rec709.icm", {}}, RealProfile{"argyll-DisplayP3.icm", {}},
        RealProfile{"argyll-lab2lab.icm", {}}, RealProfile{"ours-v4-cmyk-mab-mba.icc", {}},
        RealProfile{"malformed/valid-gray.icc", {}}, RealProfile{"cmyk.icc", {}}),
    FileTestName());

// Profiles of the system's ghostscript package, read where they are installed (they are not part
// of the tree): v2 and v4 gray, a v4 matrix-shaper with 'mluc' texts, v2 and v4 CMYK LUT profiles
// and a Lab profile with 8-bit LUTs.
struct InstalledProfile
{
    const char* file;
    uint32_t version; // major and minor, as in the header
    const char* space;
};

const QString InstalledDir = QStringLiteral("/usr/share/color/icc/ghostscript");

class InstalledProfiles : public ::testing::TestWithParam<InstalledProfile>
{
protected:
    void SetUp() override
    {
        bytes = ReadFile(InstalledDir + '/' + QString::fromLatin1(GetParam().file));
        if (bytes.isEmpty())
            GTEST_SKIP() << "ghostscript's profiles are not installed (package libgs-common)";
    }
    QByteArray bytes;
};

TEST_P(InstalledProfiles, ReadWithTheirHeaderAndWriteBackStable)
{
    auto p = Read(bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Version() & 0xFFF00000u, GetParam().version);
    EXPECT_EQ(Sig(p->ColorSpace()).toStdString(), "'" + std::string(GetParam().space) + "'");
    const QByteArray once = Write(*p);
    ASSERT_FALSE(once.isEmpty());
    auto again = Read(once);
    ASSERT_TRUE(again);
    EXPECT_EQ(DumpProfile(*again).section('\n', 6).toStdString(), DumpProfile(*p).section('\n', 6).toStdString());
    EXPECT_EQ(Write(*again), once);
}

TEST_P(InstalledProfiles, EveryTruncationFails)
{
    MessageCapture log;
    for (int n = 0; n < bytes.size(); n += 13) {
        cProfile p;
        EXPECT_FALSE(p.OpenFromMemory(bytes.constData(), n)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Ghostscript, InstalledProfiles,
    ::testing::Values(InstalledProfile{"sgray.icc", 0x02100000, "GRAY"},
        InstalledProfile{"ps_gray.icc", 0x04200000, "GRAY"}, InstalledProfile{"ps_rgb.icc", 0x04200000, "RGB "},
        InstalledProfile{"srgb.icc", 0x02100000, "RGB "}, InstalledProfile{"default_cmyk.icc", 0x02100000, "CMYK"},
        InstalledProfile{"ps_cmyk.icc", 0x04200000, "CMYK"}, InstalledProfile{"lab.icc", 0x02100000, "Lab "}),
    FileTestName());

// ---- profile identifier ----

TEST(ProfileId, Version4GetsTheMD5OfTheProfile)
{
    auto p = Read(ReadFile(DataDir + "/argyll-sRGB.icm"));
    ASSERT_TRUE(p);
    p->SetVersion(0x04200000);
    p->SetFlags(3);
    p->SetRenderingIntent(1);
    const QByteArray once = Write(*p);
    EXPECT_EQ(once.mid(84, 16), ExpectedId(once));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p->ProfileId().data()), 16), once.mid(84, 16));
    // The identifier itself does not enter the digest: writing again gives the same bytes.
    EXPECT_EQ(Write(*p), once);
    // Flags and intent are left out of the digest as well.
    p->SetFlags(0);
    p->SetRenderingIntent(3);
    EXPECT_EQ(Write(*p).mid(84, 16), once.mid(84, 16));
}

TEST(ProfileId, Version2IsWrittenWithoutIdentifier)
{
    cProfile p;
    cProfile::ProfileID id;
    id.fill(0xAB);
    p.SetProfileID(id);
    p.SetTag(TagSig("desc"), QStringLiteral("v2"));
    const QByteArray out = Write(p);
    EXPECT_EQ(out.mid(84, 16), QByteArray(16, '\0'));
    EXPECT_EQ(p.ProfileId(), id);
}

// ---- header and directory ----

TEST(ProfileHeader, FieldsRoundTripIncludingTheMediaAttributes)
{
    IccBuilder b;
    b.flags = 0x00010002;
    b.attributes[0] = 0x12345678;
    b.attributes[1] = 0x0000000B; // transparency, matte, negative: the ICC media bits
    b.tag("desc", DescTag("x"));
    auto p = Read(b.build());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Attributes(), 0x12345678u);
    EXPECT_EQ(p->MediaAttributes(), 0x0000000Bu);
    EXPECT_EQ(p->CMM(), MakeSignature("test"));
    EXPECT_EQ(p->CreationDateTime(), QDateTime(QDate(2020, 5, 17), QTime(12, 30, 45)));
    const QByteArray out = Write(*p);
    EXPECT_EQ(out.left(128), b.build().left(128).replace(0, 4, out.left(4)));
}

TEST(ProfileHeader, IlluminantOnTheHundredScaleIsBroughtToOne)
{
    QByteArray bytes = IccBuilder().tag("desc", DescTag("x")).build();
    SetU32(bytes, 68, uint32_t(96.42 * 65536));
    SetU32(bytes, 72, uint32_t(100.0 * 65536));
    SetU32(bytes, 76, uint32_t(82.49 * 65536));
    auto p = Read(bytes);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->Illuminant().X, 0.9642f, 1e-4f);
    EXPECT_NEAR(p->Illuminant().Z, 0.8249f, 1e-4f);
}

TEST(ProfileReader, FailedHeaderLeavesTheProfileAsItWas)
{
    cProfile p;
    p.SetDeviceClass(MakeSignature("prtr"));
    p.SetTag(TagSig("desc"), QStringLiteral("kept"));
    QByteArray bytes = IccBuilder().tag("desc", DescTag("new")).tag("wtpt", XYZTag(0.5, 1, 0.5)).build();
    bytes[36] = 'x';
    MessageCapture log;
    EXPECT_FALSE(p.OpenFromMemory(bytes.constData(), bytes.size()));
    EXPECT_EQ(p.DeviceClass(), MakeSignature("prtr"));
    EXPECT_EQ(p.Tags().size(), 1u);
    EXPECT_EQ(p.DisplayName(), QStringLiteral("kept"));
    EXPECT_EQ(p.MediaWhitePoint().X, 0.9642f);
}

TEST(ProfileReader, LaterDuplicateTagWins)
{
    auto p = Read(IccBuilder().tag("desc", DescTag("first")).tag("desc", DescTag("second")).build());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->DisplayName(), QStringLiteral("second"));
}

TEST(ProfileReader, ExistingTagsStayUnlessTheStreamHoldsThem)
{
    cProfile p;
    p.SetTag(TagSig("dmnd"), QStringLiteral("kept"));
    p.SetTag(TagSig("desc"), QStringLiteral("replaced"));
    const QByteArray bytes = IccBuilder().tag("desc", DescTag("new")).build();
    ASSERT_TRUE(p.OpenFromMemory(bytes.constData(), bytes.size()));
    QString* text = nullptr;
    ASSERT_TRUE(p.FindTag(TagSig("dmnd"), text));
    EXPECT_EQ(*text, QStringLiteral("kept"));
    ASSERT_TRUE(p.FindTag(TagSig("desc"), text));
    EXPECT_EQ(*text, QStringLiteral("new"));
}

TEST(ProfileReader, WhiteAndBlackPointsComeFromTheTags)
{
    auto p = Read(IccBuilder().tag("wtpt", XYZTag(0.95, 1.0, 1.09)).tag("bkpt", XYZTag(0.01, 0.01, 0.01)).build());
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->MediaWhitePoint().Z, 1.09f, 1e-4f);
    EXPECT_NEAR(p->BlackPoint().X, 0.01f, 1e-4f);
}

TEST(ProfileReader, MessagesNameTheMemoryBlock)
{
    MessageCapture log;
    QByteArray bytes = IccBuilder().tag("desc", DescTag("x")).build();
    SetU32(bytes, 0, 100);
    EXPECT_FALSE(Read(bytes));
    ASSERT_EQ(log.messages().size(), 1u) << log.all();
    EXPECT_EQ(log.messages()[0], "Invalid 'MemoryBlock' profile header\n");
}

TEST(ProfileReader, BadMagicLogsBothHeaderMessages)
{
    MessageCapture log;
    QByteArray bytes = IccBuilder().tag("desc", DescTag("x")).build();
    bytes[36] = 'x';
    EXPECT_FALSE(Read(bytes));
    ASSERT_EQ(log.messages().size(), 2u) << log.all();
    EXPECT_EQ(log.messages()[0], "Corrupted profile header\n");
    EXPECT_EQ(log.messages()[1], "Invalid 'MemoryBlock' profile header\n");
}

TEST(ProfileReader, EntryInsideTheHeaderNamesItsPosition)
{
    MessageCapture log;
    QByteArray bytes = IccBuilder().tag("desc", DescTag("x")).tag("wtpt", XYZTag(1, 1, 1)).build();
    SetU32(bytes, 132 + 12 + 4, 64);
    EXPECT_FALSE(Read(bytes));
    EXPECT_TRUE(log.contains("Invalid icTags2[77747074], offset: 64, size: 20")) << log.all();
    EXPECT_TRUE(log.contains("Corrupted 'MemoryBlock' profile structure")) << log.all();
}

TEST(ProfileReader, EmptyDirectoryFails)
{
    MessageCapture log;
    EXPECT_FALSE(Read(IccBuilder().build()));
    EXPECT_TRUE(log.contains("Corrupted 'MemoryBlock' profile structure")) << log.all();
}

TEST(ProfileReader, OffsetPastTheEndFailsFromMemoryAsFromAFile)
{
    QByteArray bytes = IccBuilder().tag("desc", DescTag("x")).tag("wtpt", XYZTag(1, 1, 1)).build();
    SetU32(bytes, 132 + 12 + 4, uint32_t(bytes.size() + 100));
    EXPECT_FALSE(Read(bytes));
    QTemporaryDir dir;
    const QString path = dir.filePath("past-end.icc");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    cProfile p;
    EXPECT_FALSE(p.Open(path));
}

// ---- every tag reads only its own bytes ----

// A tag of a fixed-size kind, whole; the profile puts a text after it, whose bytes a tag cut short
// would otherwise read as its missing values.
struct ShortTag
{
    const char* name;
    const char* signature;
    QByteArray bytes;
    const char* says; // a piece of the refusal's line (the curve's own checks say it their way)
};

QByteArray ChrmTag()
{
    return Bytes().sig("chrm").u32(0).u16(3).u16(0).s15(0.64).s15(0.33).s15(0.30).s15(0.60).s15(0.15).s15(0.06);
}

QByteArray DtimTag()
{
    return Bytes().sig("dtim").u32(0).u16(2021).u16(3).u16(4).u16(5).u16(6).u16(7);
}

QByteArray ChadTag()
{
    Bytes b;
    b.sig("sf32").u32(0);
    for (double e : {1.0479, 0.0229, -0.0502, 0.0296, 0.9904, -0.0171, -0.0092, 0.0151, 0.7519})
        b.s15(e);
    return b;
}

const ShortTag kShortTags[] = {
    {"media white point", "wtpt", XYZTag(0.9642, 1.0, 0.8249), "reads past its"},
    {"red colorant", "rXYZ", XYZTag(0.4361, 0.2225, 0.0139), "reads past its"},
    {"chromaticities", "chrm", ChrmTag(), "reads past its"},
    {"calibration date", "calt", DtimTag(), "reads past its"},
    {"parametric curve of function 0", "rTRC", ParaTag(0, {2.2}), "reads past its"},
    {"parametric curve of function 3", "rTRC", ParaTag(3, {2.4, 0.948, 0.052, 0.077, 0.039}), "reads past its"},
    {"parametric curve of function 4", "gTRC", ParaTag(4, {2.4, 0.948, 0.052, 0.077, 0.039, 0.01, 0.02}),
        "reads past its"},
    {"gamma curve", "kTRC", CurvTag({0x0233}), ""},
    {"adaptation matrix", "chad", ChadTag(), "Bad array size"},
};

void PrintTo(const ShortTag& c, std::ostream* out)
{
    *out << c.name;
}

class ShortTags : public ::testing::TestWithParam<ShortTag>
{
};

// The tag whole reads; cut short by 1 byte or by half, with the same bytes after it, it is refused
// with a line that says so, from memory and from a file alike, rather than read with values taken
// from its neighbour.
TEST_P(ShortTags, AreRefusedRatherThanReadFromTheNextTag)
{
    const ShortTag& c = GetParam();
    const QByteArray neighbour = TextTag(QByteArray(64, 'n'));
    for (int cut : {0, 1, int(c.bytes.size()) / 2}) {
        SCOPED_TRACE(testing::Message() << "cut by " << cut);
        IccBuilder builder;
        builder.tags.emplace_back(SignatureOf(c.signature), c.bytes.left(c.bytes.size() - cut));
        const QByteArray bytes = builder.tag("cprt", neighbour).build();
        {
            MessageCapture log;
            EXPECT_EQ(Read(bytes) != nullptr, cut == 0) << log.all();
            if (cut != 0) {
                EXPECT_GT(log.count(), 0);
                EXPECT_TRUE(log.contains(c.says)) << log.all();
            }
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("short.icc");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();
        MessageCapture log;
        cProfile p;
        EXPECT_EQ(p.Open(path), cut == 0) << log.all();
        if (cut != 0) {
            EXPECT_GT(log.count(), 0);
            EXPECT_TRUE(log.contains(c.says)) << log.all();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FixedSizeKinds, ShortTags, ::testing::ValuesIn(kShortTags), CaseTestName());

// An 8-bit LUT of three channels on a two-point grid with a matrix other than the identity: a
// Lab-PCS profile reads its grid scaled as device-to-PCS and its matrix scaled as PCS-to-device.
QByteArray SmallLut8(int seed)
{
    Bytes b;
    b.sig("mft1").u32(0).u8(3).u8(3).u8(2).u8(0);
    for (const double v : {1.0, 0.0, 0.0, 0.0, 0.75, 0.0, 0.0, 0.0, 0.5})
        b.s15(v);
    for (int k = 0; k < 3 * 256; ++k)
        b.u8(uint32_t(std::min(255, k % 256 + k % 2)));
    for (int n = 0; n < 2 * 2 * 2 * 3; ++n)
        b.u8(uint32_t((n * 37 + seed) % 256));
    for (int k = 0; k < 3 * 256; ++k)
        b.u8(uint32_t(k % 256));
    return b;
}

// A version 2 RGB profile with a Lab connection space over the given tags.
QByteArray LabProfile(const std::vector<std::pair<const char*, QByteArray>>& tags)
{
    IccBuilder b;
    b.pcs = MakeSignature("Lab ");
    for (const auto& [signature, data] : tags)
        b.tags.emplace_back(SignatureOf(signature), data);
    return b.build();
}

// A version 4 'mAB ' or 'mBA ' tag of three channels with every element: B curves, matrix, M
// curves, a two-point grid whose values follow seed, A curves, each on a four-byte boundary.
QByteArray LutAB(const char (&type)[5], uint32_t seed)
{
    Bytes body;
    uint32_t offsets[5] = {};
    auto mark = [&](int e) { offsets[e] = 32 + uint32_t(body.data().size()); };
    mark(0);
    for (int k = 0; k < 3; ++k)
        body.raw(ParaTag(0, {1.0 + 0.2 * k})).pad4();
    mark(1);
    for (const double v : {0.9, 0.1, 0.0, 0.05, 0.9, 0.05, 0.0, 0.1, 0.9, 0.01, 0.0, -0.01})
        body.s15(v);
    mark(2);
    for (int k = 0; k < 3; ++k)
        body.raw(CurvTag({0, uint16_t(25000 + 5000 * k), 65535})).pad4();
    mark(3);
    body.raw(QByteArray(16, '\2')).u8(2).zeros(3);
    for (int n = 0; n < 2 * 2 * 2 * 3; ++n) {
        seed = seed * 1103515245u + 12345u;
        body.u16(seed >> 16);
    }
    mark(4);
    for (int k = 0; k < 3; ++k)
        body.raw(CurvTag({0, uint16_t(40000 - 3000 * k), 65535})).pad4();
    Bytes b;
    b.sig(type).u32(0).u8(3).u8(3).u16(0);
    for (const uint32_t o : offsets)
        b.u32(o);
    return b.raw(body);
}

// The same evaluation, over the corners and a few hundred inputs, and the same stages.
void ExpectSameLUT(const cLUT& a, const cLUT& b)
{
    ASSERT_EQ(a.Inputs(), b.Inputs());
    ASSERT_EQ(a.Outputs(), b.Outputs());
    EXPECT_EQ(a.Flags(), b.Flags());
    EXPECT_EQ(a.GrayAxisFix(), b.GrayAxisFix());
    EXPECT_EQ(a.Grid(), b.Grid());
    uint32_t seed = 7;
    int differing = 0;
    for (int n = 0; n < 400; ++n) {
        uint16_t in[MaxLUTChannels] = {};
        for (int i = 0; i < a.Inputs(); ++i) {
            seed = seed * 1103515245u + 12345u;
            in[i] = n < 2 ? uint16_t(n * 0xFFFF) : uint16_t(seed >> 16);
        }
        uint16_t got[MaxLUTChannels] = {}, want[MaxLUTChannels] = {};
        a.Eval(in, got);
        b.Eval(in, want);
        differing += !std::equal(got, got + a.Outputs(), want);
    }
    EXPECT_EQ(differing, 0) << "inputs of 400 evaluated differently";
}

// Directory entries over tag bytes: each names its bytes by kind, or takes the offset of an earlier
// entry with that entry's size plus sizeChange.
enum class TagKind
{
    Lut8X,
    Lut8Y,
    AtoB,
    BtoA
};

struct SharingEntry
{
    const char* signature;
    TagKind kind;
    int sharesWith = -1; // index of the entry whose bytes it names
    int sizeChange = 0;
};

struct SharingLayout
{
    const char* name;
    uint32_t version;
    const char* colorSpace;
    std::vector<SharingEntry> entries;
};

QByteArray BytesOf(TagKind kind)
{
    switch (kind) {
    case TagKind::Lut8X:
        return SmallLut8(0);
    case TagKind::Lut8Y:
        return SmallLut8(101);
    case TagKind::AtoB:
        return LutAB("mAB ", 3);
    default:
        return LutAB("mBA ", 11);
    }
}

// A Lab-PCS profile of the layout's version and colour space over the given tags.
QByteArray SharingProfile(const SharingLayout& layout, const std::vector<std::pair<uint32_t, QByteArray>>& tags)
{
    IccBuilder b;
    b.version = layout.version;
    b.colorSpace = SignatureOf(layout.colorSpace);
    b.pcs = MakeSignature("Lab ");
    b.tags = tags;
    return b.build();
}

void PrintTo(const SharingLayout& layout, std::ostream* out)
{
    *out << layout.name;
}

class EntriesSharingBytes : public ::testing::TestWithParam<SharingLayout>
{
};

// Every signature's tag is what its last entry's bytes read alone give, in a profile of the same
// header, and the profile fails where one of its entries would fail alone.
TEST_P(EntriesSharingBytes, ReadAsEachWouldAlone)
{
    const SharingLayout& layout = GetParam();
    std::vector<std::pair<uint32_t, QByteArray>> tags;
    for (const SharingEntry& e : layout.entries)
        tags.emplace_back(SignatureOf(e.signature), BytesOf(e.kind));
    QByteArray shared = SharingProfile(layout, tags);
    for (size_t k = 0; k < layout.entries.size(); ++k) {
        const SharingEntry& e = layout.entries[k];
        if (e.sharesWith < 0)
            continue;
        const int from = 132 + 12 * e.sharesWith, to = 132 + 12 * int(k);
        SetU32(shared, to + 4, GetU32(shared, from + 4));
        SetU32(shared, to + 8, uint32_t(int(GetU32(shared, from + 8)) + e.sizeChange));
    }

    MessageCapture log; // the entries that fail say why
    std::map<uint32_t, cProfile::ptr_t> alone;
    bool allRead = true;
    for (size_t k = 0; k < layout.entries.size(); ++k) {
        const uint32_t signature = SignatureOf(layout.entries[k].signature);
        const int at = 132 + 12 * int(k);
        const QByteArray bytes = shared.mid(int(GetU32(shared, at + 4)), int(GetU32(shared, at + 8)));
        alone[signature] = Read(SharingProfile(layout, {{signature, bytes}}));
        allRead = allRead && alone[signature];
    }
    auto p = Read(shared);
    ASSERT_EQ(bool(p), allRead) << log.all();
    if (!p)
        return;
    for (const auto& [signature, single] : alone) {
        SCOPED_TRACE(Sig(signature).toStdString());
        cLUT* got = nullptr;
        cLUT* want = nullptr;
        ASSERT_TRUE(p->FindTag(int32_t(signature), got));
        ASSERT_TRUE(single->FindTag(int32_t(signature), want));
        ExpectSameLUT(*got, *want);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EntriesSharingBytes,
    ::testing::Values(
        // A2B0 again on Y replaces the first A2B0, the last entry that read X as device-to-PCS;
        // X read as device-to-PCS differs from X read as PCS-to-device.
        SharingLayout{"IntentsOfBothSidesAndAReplacedEntry", 0x02100000, "RGB ",
            {{"A2B1", TagKind::Lut8X}, {"A2B0", TagKind::Lut8X, 0}, {"B2A0", TagKind::Lut8X, 0},
                {"B2A1", TagKind::Lut8X, 0}, {"A2B0", TagKind::Lut8Y}, {"A2B2", TagKind::Lut8X, 0},
                {"B2A2", TagKind::Lut8X, 0}}},
        // The same offset with more bytes reads the same; with fewer, the table does not fit.
        SharingLayout{"SameOffsetLonger", 0x02100000, "RGB ",
            {{"A2B0", TagKind::Lut8X}, {"A2B1", TagKind::Lut8Y}, {"A2B2", TagKind::Lut8X, 0, 8}}},
        SharingLayout{"SameOffsetShorter", 0x02100000, "RGB ",
            {{"A2B0", TagKind::Lut8X}, {"A2B1", TagKind::Lut8Y}, {"A2B2", TagKind::Lut8X, 0, -8}}},
        SharingLayout{
            "SameOffsetShorterAB", 0x04200000, "RGB ", {{"A2B0", TagKind::AtoB}, {"A2B1", TagKind::AtoB, 0, -40}}},
        SharingLayout{"PreviewsOnBtoABytes", 0x02100000, "RGB ",
            {{"B2A0", TagKind::Lut8X}, {"pre0", TagKind::Lut8X, 0}, {"pre1", TagKind::Lut8X, 0},
                {"pre2", TagKind::Lut8X, 0}, {"B2A1", TagKind::Lut8X, 0}}},
        SharingLayout{"PreviewsOnBtoABytesVersion4", 0x04200000, "RGB ",
            {{"B2A0", TagKind::BtoA}, {"pre0", TagKind::BtoA, 0}, {"pre1", TagKind::BtoA, 0},
                {"pre2", TagKind::BtoA, 0}, {"B2A1", TagKind::BtoA, 0}}},
        SharingLayout{"GamutOnBtoABytes", 0x02100000, "RGB ",
            {{"B2A0", TagKind::Lut8X}, {"gamt", TagKind::Lut8X, 0}, {"B2A1", TagKind::Lut8X, 0}}},
        SharingLayout{"GamutOnBtoABytesVersion4", 0x04200000, "RGB ",
            {{"B2A0", TagKind::BtoA}, {"gamt", TagKind::BtoA, 0}, {"B2A1", TagKind::BtoA, 0}}},
        // In a Lab space the PCS-to-device tables give Lab, the gamut tag does not.
        SharingLayout{"GamutOnBtoABytesInALabSpace", 0x04200000, "Lab ",
            {{"B2A0", TagKind::BtoA}, {"gamt", TagKind::BtoA, 0}, {"B2A1", TagKind::BtoA, 0}}},
        // Both sides' tag types on both sides' entries, in a Lab space where both sides carry Lab.
        SharingLayout{"Version4LabOnBothSides", 0x04200000, "Lab ",
            {{"A2B0", TagKind::AtoB}, {"B2A0", TagKind::BtoA}, {"A2B1", TagKind::AtoB, 0}, {"B2A1", TagKind::AtoB, 0},
                {"A2B2", TagKind::BtoA, 1}, {"B2A2", TagKind::BtoA, 1}}},
        SharingLayout{"Version4LabOnOneSide", 0x04200000, "RGB ",
            {{"A2B0", TagKind::AtoB}, {"B2A0", TagKind::BtoA}, {"A2B1", TagKind::AtoB, 0}, {"B2A1", TagKind::AtoB, 0},
                {"A2B2", TagKind::BtoA, 1}, {"B2A2", TagKind::BtoA, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileReader, EntriesSharingBytesKeepTagsOfTheirOwn)
{
    // Each signature holds a tag of its own: changing one leaves the others that share its bytes.
    const QByteArray x = SmallLut8(0);
    QByteArray shared = LabProfile({{"A2B1", x}, {"A2B2", x}});
    SetU32(shared, 132 + 12 + 4, GetU32(shared, 132 + 4));
    auto p = Read(shared);
    ASSERT_TRUE(p);
    cLUT* a2b1 = nullptr;
    cLUT* a2b2 = nullptr;
    ASSERT_TRUE(p->FindTag(TagSig("A2B1"), a2b1));
    ASSERT_TRUE(p->FindTag(TagSig("A2B2"), a2b2));
    EXPECT_NE(a2b1, a2b2);
    const std::vector<uint16_t> before = a2b2->Grid();
    a2b1->GridData()[0] ^= 0xFFFF;
    EXPECT_EQ(a2b2->Grid(), before);
}

// Texts and raw tags that several entries name are read once: every signature holds a tag of its
// own that shares the bytes read, so that many entries over one tag cost what one does.
TEST(ProfileReader, TextsAndRawTagsSharingBytesShareWhatWasRead)
{
    const QByteArray raw = TextTag("private bytes, read as they are");
    QByteArray bytes = IccBuilder()
                           .tag("desc", DescTag("shared description"))
                           .tag("dmnd", DescTag("other"))
                           .tag("priv", raw)
                           .tag("prv2", raw)
                           .tag("prv3", raw)
                           .build();
    // 'dmnd' names the description's bytes, 'prv2' and 'prv3' those of 'priv'.
    auto share = [&bytes](int entry, int with) {
        SetU32(bytes, 132 + 12 * entry + 4, GetU32(bytes, 132 + 12 * with + 4));
        SetU32(bytes, 132 + 12 * entry + 8, GetU32(bytes, 132 + 12 * with + 8));
    };
    share(1, 0);
    share(3, 2);
    share(4, 2);
    auto p = Read(bytes);
    ASSERT_TRUE(p);
    QString* desc = nullptr;
    QString* dmnd = nullptr;
    ASSERT_TRUE(p->FindTag(TagSig("desc"), desc));
    ASSERT_TRUE(p->FindTag(TagSig("dmnd"), dmnd));
    EXPECT_NE(desc, dmnd);
    EXPECT_EQ(*dmnd, QStringLiteral("shared description"));
    EXPECT_EQ(desc->constData(), dmnd->constData());
    sUnknownTag* first = nullptr;
    ASSERT_TRUE(p->FindTag(TagSig("priv"), first));
    EXPECT_EQ(first->data, raw);
    for (const char* other : {"prv2", "prv3"}) {
        sUnknownTag* tag = nullptr;
        ASSERT_TRUE(p->FindTag(int32_t(SignatureOf(other)), tag)) << other;
        EXPECT_NE(tag, first) << other;
        EXPECT_EQ(tag->data.constData(), first->data.constData()) << other;
    }
    // Each is still its own: one changed leaves the others as read.
    first->data[0] = 'x';
    sUnknownTag* second = nullptr;
    ASSERT_TRUE(p->FindTag(TagSig("prv2"), second));
    EXPECT_EQ(second->data, raw);
}

TEST(ProfileReader, MissingFileNamesPathAndReason)
{
    MessageCapture log;
    cProfile p;
    EXPECT_FALSE(p.Open(QStringLiteral("/nonexistent/100%d.icc")));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("Failed to open file /nonexistent/100%d.icc: ", 0), 0u) << log.all();
}

TEST(ProfileReader, NegativeSizeFails)
{
    cProfile p;
    const char byte = 0;
    EXPECT_FALSE(p.OpenFromMemory(&byte, -1));
    EXPECT_FALSE(p.OpenFromMemory(nullptr, 0));
}

// A file is read as the same bytes in memory are: by the same rules and bounds, whatever the
// header's size says about the file, and every refusal says why in the log. Variants of Argyll's
// sRGB profile, whose last tag ('arts') ends where the file does.
struct FileVariant
{
    const char* name;
    // The header's size field: the file's length plus this, or the value itself when absolute.
    int64_t size;
    bool absolute;
    int32_t lastTagGrows; // added to the last directory entry's size
    int32_t appended; // zero bytes after the profile
    int32_t kept; // the file cut to this many bytes, 0 for all
};

const FileVariant kFileVariants[] = {
    {"as it is", 0, false, 0, 0, 0},
    {"four bytes appended", 0, false, 0, 4, 0},
    {"a hundred bytes appended", 0, false, 0, 100, 0},
    {"size smaller than the file", -4, false, 0, 0, 0},
    {"size smaller than the file by one", -1, false, 0, 0, 0},
    {"size larger than the file", 4, false, 0, 0, 0},
    {"size larger than the file by one", 1, false, 0, 0, 0},
    {"size 128", 128, true, 0, 0, 0},
    {"size 129", 129, true, 0, 0, 0},
    {"size 130", 130, true, 0, 0, 0},
    {"size 131", 131, true, 0, 0, 0},
    {"size 132", 132, true, 0, 0, 0},
    {"size 0", 0, true, 0, 0, 0},
    {"last tag 4 bytes past the end", 0, false, 4, 0, 0},
    {"last tag 4 bytes past the end, 4 bytes appended", 0, false, 4, 4, 0},
    {"last tag 4 bytes past the end, size and file 4 bytes longer", 4, false, 4, 4, 0},
    {"last tag 4 bytes past the end, size 4 bytes more", 4, false, 4, 0, 0},
    {"size 128 with bytes appended", 128, true, 0, 100, 0},
    {"size 131 with bytes appended", 131, true, 0, 100, 0},
    // The data ends before the tag count.
    {"only the header, size 128", 128, true, 0, 0, 128},
    {"the header and half the count, size 130", 130, true, 0, 0, 130},
};

void PrintTo(const FileVariant& v, std::ostream* out)
{
    *out << v.name;
}

class FileVariants : public ::testing::TestWithParam<FileVariant>
{
};

TEST_P(FileVariants, ReadFromAFileAsFromMemory)
{
    const FileVariant& v = GetParam();
    QByteArray bytes = ReadFile(DataDir + "/argyll-sRGB.icm");
    ASSERT_FALSE(bytes.isEmpty());
    const uint32_t count = GetU32(bytes, 128);
    ASSERT_GT(count, 0u);
    const int lastSize = 132 + 12 * int(count - 1) + 8;
    ASSERT_EQ(GetU32(bytes, lastSize - 4) + GetU32(bytes, lastSize), uint32_t(bytes.size())); // 'arts' ends the file
    SetU32(bytes, lastSize, uint32_t(int64_t(GetU32(bytes, lastSize)) + v.lastTagGrows));
    bytes.append(QByteArray(v.appended, '\0'));
    SetU32(bytes, 0, uint32_t(v.absolute ? v.size : bytes.size() - v.appended + v.size));
    if (v.kept > 0)
        bytes.truncate(v.kept);

    bool fromMemory = false;
    {
        MessageCapture log;
        cProfile p;
        fromMemory = p.OpenFromMemory(bytes.constData(), bytes.size());
        if (!fromMemory) {
            EXPECT_FALSE(log.messages().empty()) << "refused from memory without a word";
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("variant.icc");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    MessageCapture log;
    cProfile p;
    const bool fromFile = p.Open(path);
    EXPECT_EQ(fromFile, fromMemory) << log.all();
    if (!fromFile) {
        EXPECT_FALSE(log.messages().empty()) << "refused from a file without a word";
    }
}

INSTANTIATE_TEST_SUITE_P(ArgyllSRGB, FileVariants, ::testing::ValuesIn(kFileVariants), CaseTestName());

// ---- files that hold more than their profile, and what is no file ----

// Bytes this process has read through the system so far, by the kernel's count (-1 when it cannot
// be read), and the bytes of that count's own text, which the next count includes.
struct ReadCount
{
    int64_t bytes = -1;
    int64_t own = 0;
};

ReadCount BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    const std::string text{std::istreambuf_iterator<char>(io), std::istreambuf_iterator<char>()};
    const size_t at = text.find("rchar:");
    if (at == std::string::npos)
        return {};
    return {std::stoll(text.substr(at + 6)), int64_t(text.size())};
}

// The position of the directory entry with this signature, or -1.
int EntryOf(const QByteArray& profile, const char* signature)
{
    const int count = int(GetU32(profile, 128));
    for (int k = 0; k < count; ++k)
        if (GetU32(profile, 132 + 12 * k) == SignatureOf(signature))
            return 132 + 12 * k;
    return -1;
}

constexpr int64_t MiB = int64_t(1) << 20;

// Argyll's sRGB profile (3,268 bytes, its last tag ending the profile) at the start of a file made
// large by a sparse tail of zeros, which costs neither disk nor time to make.
struct LargeFile
{
    enum class Edit
    {
        None,
        SizeIsTheFile, // the header's size names the whole file
        SizePastTheFile, // the header's size lies 256 MiB past the file's end
        TagPastTheSize, // the last tag ends 4 KiB past the header's size, inside the file
        TagReadsPastItsSize, // 'wtpt' is its last 10 bytes, and the rest of its values lie past the profile's end
        CountAsLargeAsAllowed, // the size names the whole file, the tag count as large as that allows
        TagFarOut, // the size names the whole file, 'cprt' lies in its last 4 KiB
        HugeCurve, // the size names the whole file, 'rTRC' is a 'curv' of 600 MiB after the profile
        HugePrivateTag, // the size names the whole file, a private tag of 600 MiB follows the profile
        LargePrivateTag, // the size names the whole file, a private tag of 160 MiB follows the profile
        SharedPrivateTags, // 100,000 private tags more, all naming the bytes of 'cprt'
        OwnPrivateTags, // 100,000 private tags more, each of its own 20 bytes, as 'wtpt'
    };
    const char* name;
    int64_t fileSize;
    Edit edit;
    bool reads;
    int64_t mostRead; // bytes the open may read at most
};

const LargeFile kLargeFiles[] = {
    {"profile then 512 MiB", 512 * MiB, LargeFile::Edit::None, true, 3268},
    {"profile then 1 GiB", 1024 * MiB, LargeFile::Edit::None, true, 3268},
    {"size names the whole file", 512 * MiB, LargeFile::Edit::SizeIsTheFile, true, 3268},
    {"size past the end of the file", 512 * MiB, LargeFile::Edit::SizePastTheFile, false, 132},
    {"tag past the size within the file", 512 * MiB, LargeFile::Edit::TagPastTheSize, false, 3268},
    // Refused: the rest of its values are not its bytes.
    {"tag reading past its size", 512 * MiB, LargeFile::Edit::TagReadsPastItsSize, false, 3268 + 10},
    // The header and the first entries, the first of which lies inside the claimed directory.
    {"count as large as the size allows", 1024 * MiB, LargeFile::Edit::CountAsLargeAsAllowed, false, 132 + 1024},
    // The profile and its copyright of 103 bytes.
    {"tag in the last 4 KiB", 1024 * MiB, LargeFile::Edit::TagFarOut, true, 3268 + 103},
    // Refused by its count: the profile and the tag's first 12 bytes.
    {"curve of 600 MiB", 1024 * MiB, LargeFile::Edit::HugeCurve, false, 3268 + 12},
};

// Argyll's sRGB profile with n private entries after its own (signatures 0x70000000 + k, offset and
// size 0 for the caller to set), its tags moved past the longer directory.
QByteArray WithPrivateEntries(const QByteArray& b, int n)
{
    const int count = int(GetU32(b, 128));
    QByteArray out = b.left(132 + 12 * count);
    SetU32(out, 128, uint32_t(count + n));
    for (int k = 0; k < count; ++k)
        SetU32(out, 132 + 12 * k + 4, GetU32(b, 132 + 12 * k + 4) + uint32_t(12 * n));
    QByteArray entries(12 * n, '\0');
    for (int k = 0; k < n; ++k)
        SetU32(entries, 12 * k, 0x70000000u + uint32_t(k));
    out += entries;
    out += b.mid(132 + 12 * count);
    SetU32(out, 0, uint32_t(out.size()));
    return out;
}

void PrintTo(const LargeFile& c, std::ostream* out)
{
    *out << c.name;
}

// The bytes before the sparse tail.
QByteArray LargeFileStart(const LargeFile& c)
{
    QByteArray b = ReadFile(DataDir + "/argyll-sRGB.icm");
    if (b.size() != 3268)
        return QByteArray();
    switch (c.edit) {
    case LargeFile::Edit::None:
        break;
    case LargeFile::Edit::SizeIsTheFile:
        SetU32(b, 0, uint32_t(c.fileSize));
        break;
    case LargeFile::Edit::SizePastTheFile:
        SetU32(b, 0, uint32_t(c.fileSize + 256 * MiB));
        break;
    case LargeFile::Edit::TagPastTheSize: {
        const int arts = EntryOf(b, "arts");
        SetU32(b, arts + 8, GetU32(b, arts + 8) + 4096);
        break;
    }
    case LargeFile::Edit::TagReadsPastItsSize: {
        // The tag's type, its reserved word and half its first number end the profile; the rest
        // of its numbers follow.
        const int wtpt = EntryOf(b, "wtpt");
        const QByteArray tag = b.mid(int(GetU32(b, wtpt + 4)), 20);
        SetU32(b, wtpt + 4, uint32_t(b.size()));
        SetU32(b, wtpt + 8, 10);
        b.append(tag);
        SetU32(b, 0, uint32_t(b.size() - 10));
        break;
    }
    case LargeFile::Edit::CountAsLargeAsAllowed:
        SetU32(b, 0, uint32_t(c.fileSize));
        SetU32(b, 128, uint32_t((c.fileSize - 132) / 12));
        break;
    case LargeFile::Edit::TagFarOut: // the tag's bytes: LargeFileTail
        SetU32(b, 0, uint32_t(c.fileSize));
        SetU32(b, EntryOf(b, "cprt") + 4, uint32_t(c.fileSize - 4096));
        break;
    case LargeFile::Edit::HugeCurve: {
        SetU32(b, 0, uint32_t(c.fileSize));
        const int rTRC = EntryOf(b, "rTRC");
        SetU32(b, rTRC + 4, uint32_t(b.size()));
        SetU32(b, rTRC + 8, uint32_t(600 * MiB));
        QByteArray curve(12, '\0');
        SetU32(curve, 0, SignatureOf("curv"));
        SetU32(curve, 8, uint32_t(300 * MiB)); // two bytes an entry
        b.append(curve);
        break;
    }
    case LargeFile::Edit::HugePrivateTag:
    case LargeFile::Edit::LargePrivateTag:
        b = WithPrivateEntries(b, 1);
        SetU32(b, 0, uint32_t(c.fileSize));
        SetU32(b, 132 + 12 * int(GetU32(b, 128) - 1) + 4, uint32_t(b.size()));
        SetU32(b, 132 + 12 * int(GetU32(b, 128) - 1) + 8,
            uint32_t((c.edit == LargeFile::Edit::HugePrivateTag ? 600 : 160) * MiB));
        break;
    case LargeFile::Edit::SharedPrivateTags:
    case LargeFile::Edit::OwnPrivateTags: {
        const int n = 100000;
        b = WithPrivateEntries(b, n);
        const int first = 132 + 12 * (int(GetU32(b, 128)) - n);
        const int cprt = EntryOf(b, "cprt");
        const int wtpt = EntryOf(b, "wtpt");
        const QByteArray xyz = b.mid(int(GetU32(b, wtpt + 4)), 20);
        for (int k = 0; k < n; ++k) {
            const int at = first + 12 * k;
            if (c.edit == LargeFile::Edit::SharedPrivateTags) {
                SetU32(b, at + 4, GetU32(b, cprt + 4));
                SetU32(b, at + 8, GetU32(b, cprt + 8));
            } else {
                SetU32(b, at + 4, uint32_t(b.size() + 20 * k));
                SetU32(b, at + 8, 20);
            }
        }
        if (c.edit == LargeFile::Edit::OwnPrivateTags)
            b += xyz.repeated(n);
        SetU32(b, 0, uint32_t(b.size()));
        break;
    }
    }
    return b;
}

// Bytes the case puts further on in the file, and where.
std::pair<int64_t, QByteArray> LargeFileTail(const LargeFile& c)
{
    if (c.edit != LargeFile::Edit::TagFarOut)
        return {0, QByteArray()};
    QByteArray b = ReadFile(DataDir + "/argyll-sRGB.icm");
    return {c.fileSize - 4096, TagBytes(b, SignatureOf("cprt"))};
}

// Writes the case's file at path; false when it cannot be made.
bool MakeLargeFile(const LargeFile& c, const QString& path)
{
    const QByteArray start = LargeFileStart(c);
    const auto [at, tail] = LargeFileTail(c);
    QFile f(path);
    return !start.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(start) == start.size()
        && f.resize(std::max<int64_t>(c.fileSize, start.size()))
        && (tail.isEmpty() || (f.seek(at) && f.write(tail) == tail.size()));
}

class LargeFiles : public ::testing::TestWithParam<LargeFile>
{
};

// Open reads only what the profile needs, and answers as the whole file's bytes do from memory.
TEST_P(LargeFiles, ReadOnlyTheProfileAndAnswerAsTheWholeFileFromMemory)
{
    const LargeFile& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("large.icc");
    ASSERT_TRUE(MakeLargeFile(c, path));
    cProfile::ptr_t fromFile(new cProfile);
    int refusals = 0;
    int64_t bytesRead = 0;
    bool read = false;
    {
        MessageCapture log;
        const ReadCount before = BytesReadSoFar();
        ASSERT_GE(before.bytes, 0) << "/proc/self/io cannot be read";
        read = fromFile->Open(path);
        bytesRead = BytesReadSoFar().bytes - before.bytes - before.own;
        refusals = log.count();
        EXPECT_EQ(read, c.reads) << log.all();
    }
    EXPECT_LE(bytesRead, c.mostRead);
    if (!read) {
        EXPECT_GT(refusals, 0) << "refused without a word";
    }

    // The whole file from memory, mapped rather than read.
    QFile whole(path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const uchar* mapped = whole.map(0, c.fileSize);
    ASSERT_NE(mapped, nullptr);
    cProfile::ptr_t fromMemory(new cProfile);
    {
        MessageCapture log;
        EXPECT_EQ(fromMemory->OpenFromMemory(mapped, int(c.fileSize)), read) << log.all();
    }
    if (read) {
        EXPECT_EQ(Write(*fromFile), Write(*fromMemory));
    }
}

INSTANTIATE_TEST_SUITE_P(ArgyllSRGB, LargeFiles, ::testing::ValuesIn(kLargeFiles), CaseTestName());

// A file far larger than its profile opens in a process with little room left, which a file read
// whole would not fit in: the room is what the process has mapped (AddressSanitizer's reservations
// among it) and 256 MiB more, set in a child process of its own.
TEST(ProfileFileDeathTest, OneGibFileOpensWithLittleRoom)
{
    const LargeFile& c = kLargeFiles[1];
    ASSERT_EQ(c.fileSize, 1024 * MiB);
    QTemporaryDir dir;
    const QString path = dir.filePath("large.icc");
    ASSERT_TRUE(MakeLargeFile(c, path));
    const int64_t mapped = Vemar::Testing::mappedBytes();
    ASSERT_GT(mapped, 0);
    EXPECT_EXIT(::_exit(OpensWithLittleRoom(path, mapped) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Profiles that claim much, each opened in a child process whose room is what it has mapped and
// 256 MiB more: a profile either opens or is refused with a line that says why, and never ends the
// process, whatever its counts and sizes would take.
struct LimitedRoomCase
{
    const char* name;
    LargeFile file;
    bool opens;
    const char* says; // a refusal's line, as a regular expression
    // The refusal comes from an allocation that fails, which AddressSanitizer's allocator reports
    // and ends the process for rather than throwing.
    bool allocationFails;
};

const LimitedRoomCase kLimitedRoomCases[] = {
    {"count as large as the size allows", {"", 1024 * MiB, LargeFile::Edit::CountAsLargeAsAllowed, false, 0}, false,
        "Invalid icTags1\\[", false},
    {"100,000 private tags sharing a text", {"", 0, LargeFile::Edit::SharedPrivateTags, true, 0}, true, "", false},
    {"100,000 private tags of their own", {"", 0, LargeFile::Edit::OwnPrivateTags, true, 0}, true, "", false},
    {"private tag of 600 MiB", {"", 1024 * MiB, LargeFile::Edit::HugePrivateTag, false, 0}, false,
        "Tag 70000000 of '.*' profile needs more memory than is available", true},
};

void PrintTo(const LimitedRoomCase& c, std::ostream* out)
{
    *out << c.name;
}

class LimitedRoomDeathTest : public ::testing::TestWithParam<LimitedRoomCase>
{
};

TEST_P(LimitedRoomDeathTest, OpensOrRefusesWithoutEndingTheProcess)
{
    const LimitedRoomCase& c = GetParam();
    if (c.allocationFails && FailedAllocationEndsTheProcess())
        GTEST_SKIP() << kFailedAllocationEnds;
    QTemporaryDir dir;
    const QString path = dir.filePath("claims.icc");
    ASSERT_TRUE(MakeLargeFile(c.file, path));
    const int64_t mapped = Vemar::Testing::mappedBytes();
    ASSERT_GT(mapped, 0);
    EXPECT_EXIT(::_exit(OpensWithLittleRoom(path, mapped) ? 0 : 2), ::testing::ExitedWithCode(c.opens ? 0 : 2), c.says);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LimitedRoomDeathTest, ::testing::ValuesIn(kLimitedRoomCases), CaseTestName());

// A profile of a 160 MiB raw tag that reads with little room is saved into memory, which cannot
// grow to the profile's size there: Save refuses with a line that says why, and the process goes on. In a child process
// whose room is what it has mapped and 256 MiB more, as above; 3 when the profile does not read.
int SavesWithLittleRoom(const QString& path, int64_t mapped)
{
    Vemar::Testing::limitAddressSpace(mapped, 256 * MiB);
    cProfile p;
    if (!p.Open(path))
        return 3;
    QBuffer buffer;
    return p.Save(buffer) ? 0 : 2;
}

TEST(SaveLimitedRoomDeathTest, SaveIntoMemoryRefusesWithoutEndingTheProcess)
{
    if (FailedAllocationEndsTheProcess())
        GTEST_SKIP() << kFailedAllocationEnds;
    const LargeFile file{"", 192 * MiB, LargeFile::Edit::LargePrivateTag, true, 0};
    QTemporaryDir dir;
    const QString path = dir.filePath("raw.icc");
    ASSERT_TRUE(MakeLargeFile(file, path));
    const int64_t mapped = Vemar::Testing::mappedBytes();
    ASSERT_GT(mapped, 0);
    EXPECT_EXIT(::_exit(SavesWithLittleRoom(path, mapped)), ::testing::ExitedWithCode(2),
        "Failed to write the profile: it needs more memory than is available");
}

// ---- a profile read is one version of its file ----

// Rewritten in place between two of the reads of its large LUT, with another grid of the same
// size, the file is refused with a line that says so rather than read as half of each; left alone
// between the same reads it reads. The file's times are set far back first, so that a rewrite
// shows in them whatever the clock's step.
TEST(ProfileFile, AFileWrittenWhileItIsReadIsRefused)
{
    const QByteArray first
        = IccBuilder().tag("A2B0", LargeLut16(0x1111)).tag("wtpt", XYZTag(0.9642, 1.0, 0.8249)).build();
    const QByteArray second
        = IccBuilder().tag("A2B0", LargeLut16(0x2222)).tag("wtpt", XYZTag(0.9642, 1.0, 0.8249)).build();
    ASSERT_EQ(first.size(), second.size());
    QTemporaryDir dir;
    const QString path = dir.filePath("rewritten.icc");
    for (bool rewrite : {false, true}) {
        SCOPED_TRACE(rewrite ? "rewritten" : "left alone");
        ASSERT_TRUE(WriteInPlace(path, first));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000), QFileDevice::FileModificationTime));
        }
        cProfileFile file;
        ASSERT_TRUE(file.Open(path));
        int reads = 0;
        file.SetReadObserver([&](qint64, qint64) {
            if (++reads == 1 && rewrite) {
                ASSERT_TRUE(WriteInPlace(path, second));
            }
        });
        MessageCapture log;
        cProfile p;
        EXPECT_EQ(p.Read(file, path), !rewrite) << log.all();
        EXPECT_GE(reads, 2) << "the LUT was read at once";
        if (rewrite) {
            EXPECT_TRUE(log.contains("was written while it was read")) << log.all();
        }
    }
}

// A LUT over 1 MiB that three entries name is read from the file once.
TEST(ProfileFile, ALargeTagThatSeveralEntriesNameIsReadOnce)
{
    QByteArray bytes = IccBuilder()
                           .tag("A2B0", LargeLut16(0x1234))
                           .tag("B2A0", XYZTag(0, 0, 0))
                           .tag("gamt", XYZTag(0, 0, 0))
                           .tag("wtpt", XYZTag(0.9642, 1.0, 0.8249))
                           .build();
    for (int k : {1, 2}) {
        SetU32(bytes, 132 + 12 * k + 4, GetU32(bytes, 132 + 4));
        SetU32(bytes, 132 + 12 * k + 8, GetU32(bytes, 132 + 8));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.icc");
    ASSERT_TRUE(WriteInPlace(path, bytes));
    cProfile p;
    MessageCapture log;
    const ReadCount before = BytesReadSoFar();
    ASSERT_GE(before.bytes, 0) << "/proc/self/io cannot be read";
    EXPECT_TRUE(p.Open(path)) << log.all();
    const int64_t read = BytesReadSoFar().bytes - before.bytes - before.own;
    EXPECT_LE(read, bytes.size());
    EXPECT_TRUE(p.HasTag(TagSig("gamt")));
}

// ---- what a profile expands to ----

struct CurveSetCase
{
    const char* name;
    int channels;
    int longest;
    bool parametric; // the others are 'para' curves rather than identities
    int entries; // LUT entries naming the tag: 1, or 10 (every AtoB, BtoA, gamut and preview signature)
    int tagSize; // the tag padded with zeros to this size, when larger than its curves
    bool reads;
};

const CurveSetCase kCurveSets[] = {
    // 139 KB of tag made 6 MB of curves, each time a signature named it.
    {"one long curve among fifteen identities", 16, 65535, false, 1, 0, false},
    {"one long curve among fifteen parametric curves", 16, 65535, true, 1, 0, false},
    // 520 KB of tag made 6.3 MB of curves.
    {"one long curve among fifteen identities in 520 KB", 16, 65535, false, 1, 520 * 1024, false},
    {"sixteen curves up to 4096 entries", 16, 4096, false, 10, 0, true},
    {"three curves, one of 16384 entries", 3, 16384, true, 10, 0, true},
    {"four curves, one of 65535 entries", 4, 65535, false, 1, 0, true},
    // Each of the ways the ten entries read the tag made its 1.1 MB again.
    {"four curves, one of 65535 entries, ten entries", 4, 65535, false, 10, 0, false},
};

void PrintTo(const CurveSetCase& c, std::ostream* out)
{
    *out << c.name;
}

class CurveSets : public ::testing::TestWithParam<CurveSetCase>
{
};

// Curve sets of different lengths are resampled to their longest only as far as the profile's
// bytes bound what that adds, every set of every entry that reads the tag counted; past it the tag
// is refused with a line that says so and names the profile, and the profile with it.
TEST_P(CurveSets, ExpandOnlyAsFarAsTheirBytesAllow)
{
    const CurveSetCase& c = GetParam();
    const QByteArray bytes
        = ProfileNamingOneLut(CurvesOnlyAtoB(c.channels, c.longest, c.parametric, c.tagSize), c.entries);
    MessageCapture log;
    const cProfile::ptr_t p = Read(bytes);
    ASSERT_EQ(p != nullptr, c.reads) << log.all();
    if (c.reads) {
        // Written back, the curves take what the sets hold at most, for each signature.
        const QByteArray out = Write(*p);
        EXPECT_LE(out.size(), c.entries * 3 * (2 * c.channels * std::max(c.longest, 4096) + 16 * c.channels) + 4096);
    } else {
        EXPECT_TRUE(log.contains("resampled to 65535 entries")) << log.all();
        EXPECT_TRUE(log.contains("of 'MemoryBlock' profile allow")) << log.all();
    }
}

INSTANTIATE_TEST_SUITE_P(AtoB, CurveSets, ::testing::ValuesIn(kCurveSets), CaseTestName());

// What is not a regular file is refused before it is opened, so that a named pipe without a writer
// is not waited on, and the refusal says what the path names.
struct NotAFile
{
    enum class Kind
    {
        Pipe, // made without a writer
        Folder,
        Device, // /dev/null
    };
    const char* name;
    Kind kind;
    const char* named; // what the refusal says the path names
};

const NotAFile kNotFiles[] = {
    {"named pipe", NotAFile::Kind::Pipe, "a named pipe"},
    {"folder", NotAFile::Kind::Folder, "a folder"},
    {"device", NotAFile::Kind::Device, "a device"},
};

void PrintTo(const NotAFile& c, std::ostream* out)
{
    *out << c.name;
}

class NotRegularFiles : public ::testing::TestWithParam<NotAFile>
{
};

TEST_P(NotRegularFiles, AreRefusedAtOnceWithTheReason)
{
    const NotAFile& c = GetParam();
    QTemporaryDir dir;
    QString path = dir.filePath("profile.icc");
    switch (c.kind) {
    case NotAFile::Kind::Pipe:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case NotAFile::Kind::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    case NotAFile::Kind::Device:
        path = QStringLiteral("/dev/null");
        break;
    }

    MessageCapture log;
    auto opened = std::async(std::launch::async, [&path] {
        cProfile p;
        return p.Open(path);
    });
    // Far longer than a refusal takes: the bound only keeps a waiting open from hanging the test.
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A writer that comes and goes lets the waiting open return.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        opened.wait();
        FAIL() << "Open waited on " << c.name;
    }
    EXPECT_FALSE(opened.get());
    ASSERT_EQ(log.count(), 1) << log.all();
    EXPECT_EQ(log.messages()[0],
        QStringLiteral("Failed to open file %1: %2, not a regular file\n").arg(path, c.named).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotRegularFiles, ::testing::ValuesIn(kNotFiles), CaseTestName());

// ---- writing ----

TEST(ProfileWriter, TagsInSignatureOrderEachOnAMultipleOfFour)
{
    cProfile p;
    p.SetTag(TagSig("wtpt"), sCIEXYZ{0.9642f, 1.0f, 0.8249f});
    p.SetTag(TagSig("cprt"), QStringLiteral("abc"));
    p.SetTag(TagSig("A2B0"), cLUT(0, 3, 3, false));
    const QByteArray out = Write(p);
    ASSERT_EQ(GetU32(out, 128), 3u);
    EXPECT_EQ(GetU32(out, 132), MakeSignature("A2B0"));
    EXPECT_EQ(GetU32(out, 144), MakeSignature("cprt"));
    EXPECT_EQ(GetU32(out, 156), MakeSignature("wtpt"));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(GetU32(out, 136 + 12 * k) % 4, 0u);
    EXPECT_EQ(GetU32(out, 140), 76u); // 'mft2' without grid: 52 bytes of header, 2 x 3 two-entry tables
    EXPECT_EQ(GetU32(out, 148), GetU32(out, 136) + 76);
    EXPECT_EQ(GetU32(out, 152), 12u); // 'text', "abc" and its NUL
    EXPECT_EQ(GetU32(out, 0), uint32_t(out.size()));
    EXPECT_EQ(out.mid(36, 4), QByteArray("acsp"));
}

TEST(ProfileWriter, SaveFailsWhenTheDeviceCannotBeOpened)
{
    cProfile p;
    p.SetTag(TagSig("desc"), QStringLiteral("x"));
    QFile file(QStringLiteral("/nonexistent/dir/out.icc"));
    MessageCapture log;
    EXPECT_FALSE(p.Save(file));
    EXPECT_FALSE(log.messages().empty());
}

TEST(ProfileWriter, SaveToFileWritesWhatSaveWrites)
{
    cProfile p;
    p.SetVersion(0x04300000);
    p.SetTag(TagSig("desc"), QStringLiteral("to file"));
    QTemporaryDir dir;
    const QString path = dir.filePath("out.icc");
    ASSERT_TRUE(p.SaveToFile(path));
    EXPECT_EQ(ReadFile(path), Write(p));

    MessageCapture log;
    EXPECT_FALSE(p.SaveToFile(QString()));
    EXPECT_TRUE(log.contains("File name not defined")) << log.all();
    EXPECT_FALSE(p.SaveToFile(QStringLiteral("/nonexistent/dir/out.icc")));
    EXPECT_TRUE(log.contains("Failed to create file /nonexistent/dir/out.icc: ")) << log.all();
}

TEST(ProfileWriter, WrongKindUnderASignatureFailsTheWrite)
{
    cProfile p;
    p.SetTag(TagSig("wtpt"), QStringLiteral("not a point"));
    MessageCapture log;
    EXPECT_TRUE(Write(p).isEmpty());
}

// ---- malformed files ----

struct Malformed
{
    const char* file;
    const char* message;
};

class MalformedProfiles : public ::testing::TestWithParam<Malformed>
{
};

TEST_P(MalformedProfiles, FailCleanlyFromFileAndMemory)
{
    const QString path = DataDir + "/malformed/" + QString::fromLatin1(GetParam().file);
    const QByteArray bytes = ReadFile(path);
    ASSERT_FALSE(bytes.isEmpty()) << path.toStdString();
    {
        MessageCapture log;
        EXPECT_FALSE(Read(bytes));
        EXPECT_TRUE(log.contains(GetParam().message)) << log.all();
    }
    {
        MessageCapture log;
        cProfile p;
        EXPECT_FALSE(p.Open(path));
        EXPECT_TRUE(log.contains(GetParam().message)) << log.all();
    }
}

// The defects, one per file (made by tests/data/icc/malformed/make-malformed.py):
INSTANTIATE_TEST_SUITE_P(Files, MalformedProfiles,
    ::testing::Values(
        // 100 bytes: the header itself is cut.
        Malformed{"truncated-header.icc", "Corrupted profile header"},
        // 'ascp' where 'acsp' belongs.
        Malformed{"bad-magic.icc", "Corrupted profile header"},
        // Size field below the header size.
        Malformed{"size-field-100.icc", "profile header"},
        // Size field larger than the data: the file was cut after writing.
        Malformed{"size-beyond-data.icc", "profile: "},
        // The count promises three entries, the data holds less than one.
        Malformed{"truncated-tag-table.icc", "profile structure"},
        // 2^31 - 1 entries.
        Malformed{"huge-tag-count.icc", "profile structure"}, Malformed{"zero-tag-count.icc", "profile structure"},
        // Offsets into the header, into the directory, past the end; size 0 and size ~4 GiB.
        Malformed{"tag-offset-in-header.icc", "Invalid icTags1[64657363], offset: 64"},
        Malformed{"tag-offset-in-directory.icc", "Invalid icTags3[6B545243], offset: 140"},
        Malformed{"tag-beyond-end.icc", "Invalid icTags3[6B545243]"},
        Malformed{"tag-size-zero.icc", "Invalid icTags3[6B545243]"},
        Malformed{"raw-tag-size-4gib.icc", "Invalid icTags4[7A7A7A7A]"},
        // Curve tables of 2^32 - 1 entries and of more entries than the tag has.
        Malformed{"curve-count-huge.icc", "Too large curve table"},
        Malformed{"curve-count-beyond-tag.icc", "does not fit its tag"},
        Malformed{"desc-count-beyond-size.icc", "Invalid TextDescriptionType structure"},
        Malformed{"wtpt-wrong-type.icc", "Bad tag signature 73663332 found"},
        // LUTs: 255 channels, a grid of 255^8 x 15 entries, one grid point, a grid the tag lacks.
        Malformed{"lut16-255-channels.icc", "Bad LUT channel counts"},
        Malformed{"lut16-huge-grid.icc", "Too large LUT grid"},
        Malformed{"lut16-one-point-grid.icc", "1 point per dimension"},
        Malformed{"lut16-grid-beyond-tag.icc", "more bytes than it has"},
        // 'mAB ' grids of 0 points, of different counts per dimension, and at an offset outside the tag.
        Malformed{"clut-zero-size-grid.icc", "Bad CLUT of 0 grid points"},
        Malformed{"clut-grid-points-differ.icc", "CLUT grid points differ"},
        Malformed{"clut-offset-out-of-range.icc", "Bad element offset"}),
    FileTestName());

// An 'mBA ' whose elements overlap: its M curves start inside the matrix, so the matrix's first
// element (1.0) is read as a type signature; the tag, and with it the profile, fails.
TEST(MalformedProfiles, OverlappingLUTElementsFail)
{
    Bytes tag;
    tag.sig("mBA ").u32(0).u8(3).u8(3).u16(0);
    const uint32_t bCurves = 32, matrix = 32 + 3 * 12;
    tag.u32(bCurves).u32(matrix).u32(matrix).u32(0).u32(0);
    for (int k = 0; k < 3; ++k)
        tag.raw(CurvTag({}));
    for (double v : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0})
        tag.s15(v);
    IccBuilder b;
    b.version = 0x04200000;
    b.deviceClass = MakeSignature("prtr");
    b.pcs = MakeSignature("Lab ");
    b.tag("B2A0", tag);
    MessageCapture log;
    EXPECT_FALSE(Read(b.build()));
    EXPECT_TRUE(log.contains("Bad tag signature 10000 found")) << log.all();
}

TEST(MalformedProfiles, TheBaseOfTheDefectsIsValid)
{
    cProfile p;
    EXPECT_TRUE(p.Open(DataDir + "/malformed/valid-gray.icc"));
}

// Every prefix of a valid profile fails cleanly, never with tags missing.
TEST(MalformedProfiles, EveryTruncationFails)
{
    const QByteArray whole = ReadFile(DataDir + "/argyll-sRGB.icm");
    ASSERT_FALSE(whole.isEmpty());
    MessageCapture log;
    for (int n = 0; n < whole.size(); n += 7) {
        cProfile p;
        EXPECT_FALSE(p.OpenFromMemory(whole.constData(), n)) << n;
    }
}

} // namespace
