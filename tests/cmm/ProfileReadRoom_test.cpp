// What opening a profile costs follows the whole profile: profiles whose entries name one large tag,
// each opened in a child process whose address space is limited to what it has mapped and a little
// room more. A tag that several entries name is checked by its reader before its bytes are held,
// and is held once; what curve sets resampled to their longest curve add is bounded for the whole
// profile, however many entries name the tag. Each profile opens, or is refused with the line of
// the check that refuses it, never for want of memory.

#include "IccTestSupport.h"
#include "LittleRoom.h"
#include "support/TestName.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

using namespace IccTest;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

struct RoomCase
{
    const char* name;
    enum class Profile
    {
        // rTRC, gTRC and bTRC name one 'curv' of 60 MiB whose count the reader refuses.
        CurvesNamingALyingCurve,
        // Two private entries name one raw tag of 60 MiB.
        RawTagNamedTwice,
        // The ten LUT signatures name one 'mAB ' of 520 KB whose sixteen curves, one of 65535
        // entries and fifteen identities, the reader would bring to 6.3 MB each time it reads it.
        LutsNamingOneLongCurveSet,
    } profile;
    int64_t room; // beside what the child has mapped
    bool opens;
    const char* says; // the refusal's line, as a regular expression
};

const RoomCase kCases[] = {
    // Held whole before its reader looked at it: 62.9 MB read and held.
    {"three curves naming one lying 60 MiB curve", RoomCase::Profile::CurvesNamingALyingCurve, 32 * MiB, false,
        "Too large curve table: 41943040 items"},
    // Held whole, and read once more into the tag: 131.9 MB at the peak.
    {"a raw tag of 60 MiB named twice", RoomCase::Profile::RawTagNamedTwice, 96 * MiB, true, ""},
    // 6.3 MB each of the ten reads: 67 MB.
    {"ten LUT entries naming one set of long curves", RoomCase::Profile::LutsNamingOneLongCurveSet, 32 * MiB, false,
        "Curves of LUT tag 41324230 resampled to 65535 entries would take [0-9]+ bytes more, past the [0-9]+ left of "
        "what the [0-9]+ bytes of '.*' profile allow"},
};

void PrintTo(const RoomCase& c, std::ostream* out)
{
    *out << c.name;
}

// A profile whose entries at the given positions name the large tag that follows its own bytes:
// the profile's bytes, and the tag's first bytes, written; the rest of the tag left as zeros.
bool WriteWithLargeTag(const QString& path, QByteArray profile, std::initializer_list<int> entries,
    const QByteArray& tagStart, int64_t tagSize)
{
    const int64_t offset = profile.size();
    for (int k : entries) {
        SetU32(profile, 132 + 12 * k + 4, uint32_t(offset));
        SetU32(profile, 132 + 12 * k + 8, uint32_t(tagSize));
    }
    SetU32(profile, 0, uint32_t(offset + tagSize));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(profile) == profile.size() && f.write(tagStart) == tagStart.size()
        && f.resize(offset + tagSize);
}

bool MakeProfile(RoomCase::Profile kind, const QString& path)
{
    switch (kind) {
    case RoomCase::Profile::CurvesNamingALyingCurve: {
        const QByteArray profile = IccBuilder()
                                       .tag("wtpt", XYZTag(0.9642, 1.0, 0.8249))
                                       .tag("rTRC", CurvTag({}))
                                       .tag("gTRC", CurvTag({}))
                                       .tag("bTRC", CurvTag({}))
                                       .build();
        Bytes curve;
        curve.sig("curv").u32(0).u32(40 * 1024 * 1024); // past the 65535 entries a curve may have
        return WriteWithLargeTag(path, profile, {1, 2, 3}, curve, 60 * MiB);
    }
    case RoomCase::Profile::RawTagNamedTwice: {
        const QByteArray profile = IccBuilder()
                                       .tag("wtpt", XYZTag(0.9642, 1.0, 0.8249))
                                       .tag("zzz1", TextTag("x"))
                                       .tag("zzz2", TextTag("x"))
                                       .build();
        return WriteWithLargeTag(path, profile, {1, 2}, QByteArray(), 60 * MiB);
    }
    case RoomCase::Profile::LutsNamingOneLongCurveSet: {
        const QByteArray profile = ProfileNamingOneLut(CurvesOnlyAtoB(16, 65535, false, 520 * 1024), 10);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(profile) == profile.size();
    }
    }
    return false;
}

class ProfileReadRoomDeathTest : public ::testing::TestWithParam<RoomCase>
{
};

TEST_P(ProfileReadRoomDeathTest, OpensOrIsRefusedByItsCheckWithinTheRoom)
{
    const RoomCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.icc");
    ASSERT_TRUE(MakeProfile(c.profile, path));
    const int64_t mapped = Vemar::Testing::mappedBytes();
    ASSERT_GT(mapped, 0);
    EXPECT_EXIT(
        ::_exit(OpensWithLittleRoom(path, mapped, c.room) ? 0 : 2), ::testing::ExitedWithCode(c.opens ? 0 : 2), c.says);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileReadRoomDeathTest, ::testing::ValuesIn(kCases), Vemar::Testing::CaseTestName());

} // namespace
