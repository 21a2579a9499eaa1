// A profile read from a file is one version of it: changes of the file's name, links, mode and
// attributes during the read, which leave its bytes, refuse nothing; a write during the read that
// its times show is refused, and so is one whose time was set back where the bytes the profile uses
// changed; where the profile carries its ID, a write the times cannot show is refused too, while a
// profile whose bytes stay as they are reads whether its ID is right or not. What the checks read
// follows the bytes the profile uses, and each open reads them as often as the README says.

#include "IccTestSupport.h"

#include "cmm/Profile.h"
#include "cmm/ProfileFile.h"
#include "support/FileChanges.h"
#include "support/TestName.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Vemar::CMM;
using namespace IccTest;
using Vemar::Testing::FileChange;

namespace {

// A profile whose 1.2 MiB LUT is read from the file as its reader goes, between the opening and
// the end of the read, the grid's values all value.
QByteArray ProfileOfLut(uint16_t value, uint32_t version = 0x02100000)
{
    IccBuilder b;
    b.version = version;
    return b.tag("A2B0", LargeLut16(value)).tag("wtpt", XYZTag(0.9642, 1.0, 0.8249)).build();
}

// Sets the file's modification time far back, so that a write later shows in it whatever the
// clock's step, or back to that time after a write, as a file system of one-second times leaves it
// after a write within the second.
bool SetTimeFarBack(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite)
        && f.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000), QFileDevice::FileModificationTime);
}

// ---- what the times tell ----

class ChangesDuringTheRead : public ::testing::TestWithParam<Vemar::Testing::FileChange>
{
};

// Made between two reads of the large LUT: a change that leaves the file's bytes refuses nothing,
// whatever times it moves; one that changes them is refused with a line that says so, whether the
// modification time shows it or was set back.
TEST_P(ChangesDuringTheRead, OnlyAWriteRefusesTheProfile)
{
    const Vemar::Testing::FileChange change = GetParam();
    const bool reads = !Vemar::Testing::changesBytes(change);
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.icc");
    const std::string name = QFile::encodeName(path).toStdString();
    ASSERT_TRUE(WriteInPlace(path, ProfileOfLut(0x1111)));
    Vemar::Testing::waitPastFileTimes(name);
    cProfileFile file;
    ASSERT_TRUE(file.Open(path));
    std::string why;
    int readsOfTheFile = 0;
    file.SetReadObserver([&](qint64, qint64) {
        if (++readsOfTheFile == 1)
            why = Vemar::Testing::makeFileChange(change, name);
    });
    MessageCapture log;
    cProfile p;
    const bool read = p.Read(file, path);
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_GE(readsOfTheFile, 2) << "the LUT was read at once";
    EXPECT_EQ(read, reads) << log.all();
    if (!reads) {
        EXPECT_TRUE(log.contains("was written while it was read")) << log.all();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangesDuringTheRead, ::testing::ValuesIn(Vemar::Testing::kFileChanges),
    [](const ::testing::TestParamInfo<Vemar::Testing::FileChange>& info) {
        return Vemar::Testing::fileChangeTestName(info.param);
    });

// ---- what the profile's ID tells ----

struct IdCase
{
    const char* name;
    enum class Id
    {
        None, // all zeros
        Right, // the digest of the profile's bytes
        Wrong, // 16 bytes of something else, as many real files carry
    } id;
    // How the file gets the other grid once half the LUT is read, if it does: none of these ways
    // moves a time the file had when it was opened.
    enum class Write
    {
        None,
        // In place, its modification time then set back as it was, as `touch -r`, `rsync --inplace
        // -t` or an archive tool leaves it: only its change time moves.
        InPlaceTimeSetBack,
        // Through a shared mapping whose pages were all written before the opening: the times
        // move as a page is first written, not again while it stays unsaved.
        ThroughAMapping,
    } write;
    bool reads;
};

const IdCase kIdCases[] = {
    {"no ID, left alone", IdCase::Id::None, IdCase::Write::None, true},
    {"no ID, written in place, time set back", IdCase::Id::None, IdCase::Write::InPlaceTimeSetBack, false},
    {"right ID, left alone", IdCase::Id::Right, IdCase::Write::None, true},
    {"wrong ID, left alone", IdCase::Id::Wrong, IdCase::Write::None, true},
    {"right ID, written in place, time set back", IdCase::Id::Right, IdCase::Write::InPlaceTimeSetBack, false},
    {"wrong ID, written in place, time set back", IdCase::Id::Wrong, IdCase::Write::InPlaceTimeSetBack, false},
    {"right ID, written through a mapping", IdCase::Id::Right, IdCase::Write::ThroughAMapping, false},
    {"wrong ID, written through a mapping", IdCase::Id::Wrong, IdCase::Write::ThroughAMapping, false},
};

void PrintTo(const IdCase& c, std::ostream* out)
{
    *out << c.name;
}

QByteArray WithId(QByteArray bytes, IdCase::Id id)
{
    if (id != IdCase::Id::None)
        bytes.replace(84, 16, id == IdCase::Id::Right ? ExpectedId(bytes) : QByteArray(16, '\xAB'));
    return bytes;
}

// A shared mapping of a whole file, for writing; unmapped with it.
class SharedMapping
{
public:
    explicit SharedMapping(const QString& path)
        : file_(path)
    {
        if (file_.open(QIODevice::ReadWrite))
            bytes_ = file_.map(0, file_.size());
    }
    char* bytes() const { return reinterpret_cast<char*>(bytes_); }

private:
    QFile file_;
    uchar* bytes_ = nullptr;
};

class ProfileIds : public ::testing::TestWithParam<IdCase>
{
};

TEST_P(ProfileIds, RefuseBytesOfTwoVersionsAndNeverStableBytes)
{
    const IdCase& c = GetParam();
    const QByteArray first = WithId(ProfileOfLut(0x1111, 0x04200000), c.id);
    const QByteArray second = WithId(ProfileOfLut(0x2222, 0x04200000), c.id);
    ASSERT_EQ(first.size(), second.size());
    const qint64 lutStart = qint64(GetU32(first, 132 + 4));
    const qint64 lutHalf = lutStart + qint64(GetU32(first, 132 + 8)) / 2;
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.icc");
    ASSERT_TRUE(WriteInPlace(path, first));
    ASSERT_TRUE(SetTimeFarBack(path));
    SharedMapping mapping(path);
    if (c.write == IdCase::Write::ThroughAMapping) {
        ASSERT_NE(mapping.bytes(), nullptr);
        for (int at = 0; at < first.size(); at += 4096)
            mapping.bytes()[at] = first[at];
    }
    // So that the change time moves with the write, whatever the clock's step.
    Vemar::Testing::waitPastFileTimes(QFile::encodeName(path).toStdString());
    cProfileFile file;
    ASSERT_TRUE(file.Open(path));
    bool written = false;
    file.SetReadObserver([&](qint64, qint64) {
        if (c.write == IdCase::Write::None || written || file.pos() <= lutHalf)
            return;
        written = true;
        if (c.write == IdCase::Write::ThroughAMapping) {
            std::memcpy(mapping.bytes(), second.constData(), size_t(second.size()));
        } else {
            ASSERT_TRUE(WriteInPlace(path, second));
            ASSERT_TRUE(SetTimeFarBack(path));
        }
    });
    MessageCapture log;
    cProfile p;
    EXPECT_EQ(p.Read(file, path), c.reads) << log.all();
    EXPECT_EQ(written, c.write != IdCase::Write::None);
    if (!c.reads) {
        EXPECT_TRUE(log.contains("was written while it was read")) << log.all();
    } else {
        EXPECT_EQ(log.count(), 0) << log.all();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p.ProfileId().data()), 16), first.mid(84, 16));
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, ProfileIds, ::testing::ValuesIn(kIdCases),
    Vemar::Testing::CaseTestName());

// ---- what an open reads ----

// The bytes an open reads from the file, as the file reports each read: those within [start, end)
// and the others.
struct BytesRead
{
    qint64 start = 0;
    qint64 end = 0;
    qint64 within = 0;
    qint64 outside = 0;

    void Count(qint64 at, qint64 got)
    {
        if (got <= 0)
            return;
        const qint64 in = std::max<qint64>(0, std::min(at + got, end) - std::max(at, start));
        within += in;
        outside += got - in;
    }
};

struct CostCase
{
    const char* name;
    IdCase::Id id;
    bool chmodDuringTheRead; // its mode changed between two reads of the LUT: its change time moves
    int lutReads; // times the large LUT's bytes are read
    int otherReads; // times the others are (all held: the header, the directory, the white point)
};

const CostCase kCostCases[] = {
    {"no ID", IdCase::Id::None, false, 1, 1},
    // Where only the change time moved, the held bytes are read again, and the profile read again
    // through the file reads its LUT again.
    {"no ID, mode changed during the read", IdCase::Id::None, true, 2, 2},
    // The ID's digest takes the held bytes from memory and reads the LUT again, comparing it.
    {"right ID", IdCase::Id::Right, false, 2, 1},
    {"right ID, mode changed during the read", IdCase::Id::Right, true, 2, 1},
    // And where it is not the ID, the held bytes are read again too.
    {"wrong ID", IdCase::Id::Wrong, false, 2, 2},
};

void PrintTo(const CostCase& c, std::ostream* out)
{
    *out << c.name;
}

class OpenCosts : public ::testing::TestWithParam<CostCase>
{
};

// A profile whose 1.2 MiB LUT is read from the file as its reader goes costs, in reads of its
// bytes, what the README says: the LUT read once more for a check, the held bytes only where the
// ID does not vouch for them.
TEST_P(OpenCosts, ReadEachByteAsOftenAsItsCheckNeeds)
{
    const CostCase& c = GetParam();
    const QByteArray bytes = WithId(ProfileOfLut(0x1111, 0x04200000), c.id);
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.icc");
    ASSERT_TRUE(WriteInPlace(path, bytes));
    const std::string name = QFile::encodeName(path).toStdString();
    Vemar::Testing::waitPastFileTimes(name);
    BytesRead read;
    read.start = qint64(GetU32(bytes, 132 + 4));
    read.end = read.start + qint64(GetU32(bytes, 132 + 8));
    bool changed = false;
    std::string why;
    cProfileFile file;
    file.SetReadObserver([&](qint64 at, qint64 got) {
        read.Count(at, got);
        if (c.chmodDuringTheRead && !changed && at >= read.start && at < read.end) {
            changed = true;
            why = Vemar::Testing::makeFileChange(Vemar::Testing::FileChange::Chmod, name);
        }
    });
    ASSERT_TRUE(file.Open(path));
    MessageCapture log;
    cProfile p;
    EXPECT_TRUE(p.Read(file, path)) << log.all();
    ASSERT_TRUE(why.empty()) << why;
    const qint64 lutSize = read.end - read.start;
    EXPECT_EQ(read.within, c.lutReads * lutSize);
    EXPECT_EQ(read.outside, c.otherReads * (bytes.size() - lutSize));
}

INSTANTIATE_TEST_SUITE_P(Ids, OpenCosts, ::testing::ValuesIn(kCostCases), Vemar::Testing::CaseTestName());

struct OverlapCase
{
    const char* name;
    IdCase::Id id;
    bool changed; // the last bytes of the second tag, which the first does not name, written once read
};

const OverlapCase kOverlapCases[] = {
    {"right ID, left alone", IdCase::Id::Right, false},
    {"wrong ID, left alone", IdCase::Id::Wrong, false},
    {"right ID, second tag's own bytes written once read", IdCase::Id::Right, true},
    {"wrong ID, second tag's own bytes written once read", IdCase::Id::Wrong, true},
};

void PrintTo(const OverlapCase& c, std::ostream* out)
{
    *out << c.name;
}

class OverlappingLargeTags : public ::testing::TestWithParam<OverlapCase>
{
};

// Two private tags of 1.5 MiB, each read from the file as its reader goes, the second four bytes
// on from the first: each is held against what was read of it, the second read again alone, and
// the bytes they lie in read for the digest once; a write of the second's own bytes after it was
// read, its time set back, refuses the profile.
TEST_P(OverlappingLargeTags, AreEachHeldAgainstWhatWasReadOfThem)
{
    const OverlapCase& c = GetParam();
    const qint64 tagSize = 3 << 19;
    QByteArray tag(int(tagSize + 4), '\0');
    for (int k = 0; k < tag.size(); ++k)
        tag[k] = char(k * 7);
    // The first private entry names the tag's first tagSize bytes; the second, built as an XYZ
    // value, is moved to name as many four bytes on.
    IccBuilder b;
    b.version = 0x04200000;
    b.tags.emplace_back(0x70000001u, tag);
    b.tags.emplace_back(0x70000002u, XYZTag(0, 0, 0));
    QByteArray bytes = b.tag("wtpt", XYZTag(0.9642, 1.0, 0.8249)).build();
    const int first = 132, second = 132 + 12;
    const qint64 start = qint64(GetU32(bytes, first + 4));
    SetU32(bytes, first + 8, uint32_t(tagSize));
    SetU32(bytes, second + 4, uint32_t(start + 4));
    SetU32(bytes, second + 8, uint32_t(tagSize));
    bytes = WithId(bytes, c.id);
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.icc");
    ASSERT_TRUE(WriteInPlace(path, bytes));
    const std::string name = QFile::encodeName(path).toStdString();
    Vemar::Testing::waitPastFileTimes(name);
    struct stat before;
    ASSERT_EQ(::stat(name.c_str(), &before), 0);

    BytesRead read;
    read.start = start;
    read.end = start + tagSize + 4;
    bool written = false;
    cProfileFile file;
    file.SetReadObserver([&](qint64 at, qint64 got) {
        read.Count(at, got);
        if (!c.changed || written || at != start + 4 || got != tagSize)
            return;
        written = true;
        QByteArray other = bytes;
        for (qint64 k = read.end - 4; k < read.end; ++k)
            other[int(k)] = char(~other[int(k)]);
        ASSERT_TRUE(WriteInPlace(path, other));
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    });
    ASSERT_TRUE(file.Open(path));
    MessageCapture log;
    cProfile p;
    EXPECT_EQ(p.Read(file, path), !c.changed) << log.all();
    EXPECT_EQ(written, c.changed);
    if (c.changed) {
        EXPECT_TRUE(log.contains("was written while it was read")) << log.all();
    } else {
        // Each tag as its reader went, the bytes of both once for the digest (which the first is
        // held against on the way), and the second again alone.
        EXPECT_EQ(read.within, 2 * tagSize + (tagSize + 4) + tagSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, OverlappingLargeTags, ::testing::ValuesIn(kOverlapCases), Vemar::Testing::CaseTestName());

// A profile of a few kilobytes at the start of a sparse file of 4 GiB whose header declares nearly
// all of it, with a wrong ID: the check reads the bytes the tags use once more, never the gigabytes
// that no tag uses (which the ID's digest would read, twice on a mismatch).
TEST(ProfileFile, TheIdCheckOfASmallProfileInAHugeFileReadsWhatItsTagsUse)
{
    IccBuilder b;
    b.version = 0x04200000;
    std::vector<uint16_t> ramp(1024);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = uint16_t(k * 64);
    QByteArray bytes = b.tag("rTRC", CurvTag(ramp)).tag("wtpt", XYZTag(0.9642, 1.0, 0.8249)).build();
    bytes.replace(84, 16, QByteArray(16, '\xAB'));
    const qint64 fileSize = qint64(1) << 32;
    SetU32(bytes, 0, 0xFFFFFFFFu);
    QTemporaryDir dir;
    const QString path = dir.filePath("sparse.icc");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
        ASSERT_TRUE(f.resize(fileSize)) << "no sparse file of 4 GiB here: " << f.errorString().toStdString();
    }
    BytesRead read;
    cProfileFile file;
    file.SetReadObserver([&](qint64 at, qint64 got) { read.Count(at, got); });
    ASSERT_TRUE(file.Open(path));
    MessageCapture log;
    cProfile p;
    EXPECT_TRUE(p.Read(file, path)) << log.all();
    EXPECT_LE(read.outside, 2 * bytes.size());
}

} // namespace
