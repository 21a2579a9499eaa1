// A profile read from a file is one version of it: changes of the file's name, links, mode and
// attributes during the read, which leave its bytes, refuse nothing; a write during the read that
// its times show is refused; and where the profile carries its ID, a write the times cannot show
// is refused too, while a profile whose bytes stay as they are reads whether its ID is right or not.

#include "IccTestSupport.h"

#include "cmm/Profile.h"
#include "cmm/ProfileFile.h"
#include "support/FileChanges.h"
#include "support/TestName.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// Made between two reads of the large LUT: a change that leaves the file's bytes refuses nothing;
// a write of them is refused with a line that says so.
TEST_P(ChangesDuringTheRead, OnlyAWriteRefusesTheProfile)
{
    const Vemar::Testing::FileChange change = GetParam();
    const bool reads = !Vemar::Testing::writesBytes(change);
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.icc");
    const std::string name = QFile::encodeName(path).toStdString();
    ASSERT_TRUE(WriteInPlace(path, ProfileOfLut(0x1111)));
    Vemar::Testing::waitPastFileTimes(name);
    cProfileFile file;
    ASSERT_TRUE(file.Open(path));
    std::string why;
    int readsOfTheFile = 0;
    file.SetReadObserver([&] {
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
        Right, // the digest of the profile's bytes
        Wrong, // 16 bytes of something else, as many real files carry
    } id;
    // How the file gets the other grid once half the LUT is read, if it does: none of these ways
    // moves a time the file had when it was opened.
    enum class Write
    {
        None,
        // In place, its modification time then set back as it was, as a file system of one-second
        // times leaves it after a write within the second (once the change time is not compared).
        InPlaceTimeSetBack,
        // Through a shared mapping whose pages were all written before the opening: the times
        // move as a page is first written, not again while it stays unsaved.
        ThroughAMapping,
    } write;
    bool reads;
};

const IdCase kIdCases[] = {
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
        Vemar::Testing::waitPastFileTimes(QFile::encodeName(path).toStdString());
    }
    cProfileFile file;
    ASSERT_TRUE(file.Open(path));
    bool written = false;
    file.SetReadObserver([&] {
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

} // namespace
