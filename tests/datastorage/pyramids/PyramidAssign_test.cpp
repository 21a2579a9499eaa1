/*
 * Checks what a DataPyramid holds and signals after it is assigned another pyramid, a plane or a
 * single channel, and then the helpers that compare levels, build a level and match a profile to
 * channels. Pyramids are painted with a seed, so the choice of seeds decides whether source and
 * target start with equal samples. Where signals count, a SignalLog is attached after painting and
 * before the assign, so it holds nothing from the setup. Sharing is proved by comparing channel
 * references or tile descriptors, since equal samples would also result from a copy.
 */
#include "datastorage/pyramids/DataPyramid.h"

#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/PyramidChecks.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "support/MessageCapture.h"

#include "cmm/Profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
using ProfilePtr = DataPyramid::ProfilePtr;

// Records the signals of one pyramid in the order they arrive, with names[i] and numbers[i]
// belonging to the same signal. The connected lambdas keep this object's address, so a log must
// not be copied or moved, and must exist as long as its pyramid can still emit.
struct SignalLog
{
    std::vector<std::string> names;
    std::vector<int> numbers;
    explicit SignalLog(DataPyramid& pyramid)
    {
        auto record = [this](const char* name) {
            return [this, name](int t) {
                names.push_back(name);
                numbers.push_back(t);
            };
        };
        QObject::connect(&pyramid, &DataPyramid::Recreated, record("Recreated"));
        QObject::connect(&pyramid, &DataPyramid::Updated, record("Updated"));
        QObject::connect(&pyramid, &DataPyramid::PaletteChanged, record("PaletteChanged"));
        QObject::connect(&pyramid, &DataPyramid::ProfileChanged, record("ProfileChanged"));
    }
};

// Returns void because ASSERT_TRUE needs it. A failed write ends only this function, and the
// calling test runs on with the failure recorded.
void paint(DataChannel& channel, uint8_t seed)
{
    std::vector<uint8_t> bytes(size_t(channel.width()) * size_t(channel.height()));
    // Neighbouring samples differ, so no tile comes out uniform, and another seed changes every
    // sample. Seed 1 gives 1, 8, 15 and so on; index 36 gives 253 and index 37 wraps from 260 to
    // 4.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + seed);
    ASSERT_TRUE(channel.writeRect(channel.bounds(), bytes.data(), channel.width()));
}

// Adding the channel id to the seed gives red, green and blue different samples, so a mix-up of
// channels would show.
std::unique_ptr<DataPyramid> painted(QSize size, const ProfilePtr& profile, uint8_t seed)
{
    auto pyramid = std::make_unique<DataPyramid>(RGB, ChannelType_u8, size, profile);
    for (ChannelId id : RGB)
        paint(*pyramid->level(0).channel(id), uint8_t(seed + id));
    return pyramid;
}

// Validates the whole current level, so that nothing is left pending or changed on it.
void settle(DataPyramid& pyramid)
{
    PyramidLevel& level = pyramid.level(pyramid.currentLevel());
    for (ChannelId id : RGB)
        level.ensureValid(level.bounds(), id);
    // Repeats because one notifyUpdated call may leave part of the region pending. The loop ends
    // only when the pending region is empty.
    while (!pyramid.pendingRegion().isEmpty())
        pyramid.notifyUpdated();
}

TEST(PyramidAssign, ToItselfDoesNothing)
{
    auto pyramid = painted(QSize(100, 100), nullptr, 1);
    settle(*pyramid);
    SignalLog log(*pyramid);
    // Holding this reference keeps the old channel alive, so a replacement could not turn up at
    // the same address and pass the comparison below.
    const DataChannel::ptr_t red = pyramid->level(0).channelRef(ChannelId_Red);
    pyramid->assign(*pyramid);
    EXPECT_TRUE(log.names.empty());
    EXPECT_EQ(pyramid->level(0).channelRef(ChannelId_Red), red);
}

TEST(PyramidAssign, SameGeometrySharesChannelsAndSignalsOnlyChanges)
{
    auto source = painted(QSize(200, 150), nullptr, 1);
    auto target = painted(QSize(200, 150), nullptr, 9);
    settle(*target);
    SignalLog log(*target);
    target->assign(*source);
    for (ChannelId id : RGB)
        EXPECT_EQ(target->level(0).channelRef(id), source->level(0).channelRef(id));
    // Compares the whole list, so a second signal or one of another kind fails as well.
    EXPECT_EQ(log.names, std::vector<std::string>{"Updated"});

    // Nothing changed since: no signal.
    settle(*target);
    target->assign(*source);
    EXPECT_EQ(log.names.size(), 1u);

    // One tile written in the source: only that tile is marked.
    const uint8_t value = 3;
    // Source and target hold the same channel object at this point. channelForWrite has to give
    // the source one of its own before the fill, or the target would change too and no difference
    // would be found.
    source->level(0).channelForWrite(ChannelId_Green)->fill(DataRect(70, 70, 80, 80), &value);
    settle(*target);
    DataRegion before;
    target->levelDifferences(*source, before, true);
    // Differences are counted in whole 64 x 64 tiles: the 10 x 10 patch at 70 lies in column 1,
    // row 1, which spans 64 to 128 both ways.
    EXPECT_EQ(before, DataRegion(DataRect(64, 64, 128, 128)));
    EXPECT_FALSE(target->sameContent(*source, true));
    target->assign(*source);
    EXPECT_EQ(log.names.size(), 2u);
    EXPECT_TRUE(target->sameContent(*source, true));
}

TEST(PyramidAssign, AnotherProfileObjectMarksTheWholeLevel)
{
    // Equal seeds give both pyramids the same samples, so the profile is what tells them apart. A
    // single ProfileChanged is expected, with no Updated beside it, although the whole level is
    // marked.
    auto source = painted(QSize(200, 150), ProfilePtr(new Vemar::CMM::cProfile), 1);
    auto target = painted(QSize(200, 150), nullptr, 1);
    settle(*target);
    SignalLog log(*target);
    target->assign(*source);
    EXPECT_EQ(log.names, std::vector<std::string>{"ProfileChanged"});
    EXPECT_EQ(target->profile(), source->profile());
    EXPECT_EQ(target->level(0).changedRegion(), DataRegion(DataRect(0, 0, 200, 150)));
}

TEST(PyramidAssign, AnotherGeometryRebuilds)
{
    auto source = painted(QSize(300, 100), nullptr, 1);
    auto target = painted(QSize(200, 150), nullptr, 9);
    SignalLog log(*target);
    target->assign(*source);
    EXPECT_EQ(log.names, std::vector<std::string>{"Recreated"});
    EXPECT_EQ(target->size(), QSize(300, 100));
    // Equal descriptors show that the rebuilt level shares its tiles with the source. At 300
    // pixels wide a row has five tiles, so index 3 is in the first row.
    EXPECT_EQ(target->level(0).channelRef(ChannelId_Blue)->tileDescriptor(3),
        source->level(0).channelRef(ChannelId_Blue)->tileDescriptor(3));

    // Palette presence differs: rebuilt as well.
    DataPalette::ptr_t palette(new DataPalette);
    // Has the size the target has just taken over and no profile either, so neither can be the
    // cause of the rebuild.
    DataPyramid indexed(palette, QSize(300, 100), nullptr);
    target->assign(indexed);
    EXPECT_EQ(log.names.back(), "Recreated");
    EXPECT_TRUE(target->palette());
}

// The current level changes as setCurrentLevel would change it, so later changes find their
// validity words.
TEST(PyramidAssign, FromAPyramidOnAnotherCurrentLevel)
{
    auto source = painted(QSize(300, 260), nullptr, 1);
    source->setCurrentLevel(1, true);
    auto target = painted(QSize(300, 260), nullptr, 9);
    target->assign(*source);
    EXPECT_EQ(target->currentLevel(), 1);
    EXPECT_EQ(target->level(1).channelRef(ChannelId_Red), source->level(1).channelRef(ChannelId_Red));
    // A change on the new current level reaches level 0 when it is rebuilt.
    const uint8_t value = 11;
    target->channelForWrite(DataRect(0, 0, 64, 64), ChannelId_Red)->fill(DataRect(0, 0, 64, 64), &value);
    target->level(1).markChanged(DataRect(0, 0, 64, 64), ChannelId_Red);
    uint8_t got = 0;
    // Asking for the rectangle through channel() brings that part of level 0 up to date before it
    // is read. Pixel (0, 0) lies under the block changed on level 1, so it must hold 11.
    ASSERT_TRUE(target->level(0).channel(DataRect(0, 0, 1, 1), ChannelId_Red)->readRect(DataRect(0, 0, 1, 1), &got, 1));
    EXPECT_EQ(got, value);
}

TEST(PyramidAssign, FromAPlaneSharesItsChannels)
{
    PixelPlane plane(RGB, ChannelType_u8, QSize(120, 90), nullptr);
    paint(*plane.channel(ChannelId_Red), 5);
    auto target = painted(QSize(120, 90), nullptr, 9);
    target->assign(plane);
    EXPECT_EQ(target->level(0).channelRef(ChannelId_Red).get(), plane.channel(ChannelId_Red));
    // Matches the target in size and sample type, which leaves the channel set as the reason for
    // the target to change its layout.
    PixelPlane gray(ChannelSet(1, ChannelId_Gray), ChannelType_u8, QSize(120, 90), nullptr);
    target->assign(gray);
    EXPECT_EQ(target->channelSet(ChannelKind_Color), ChannelSet(1, ChannelId_Gray));
}

TEST(PyramidAssign, FromAChannel)
{
    DataChannel channel(QSize(70, 40), ChannelType_u8);
    paint(channel, 3);
    // Three channels: an Alpha pyramid of the channel's size without profile.
    auto target = painted(QSize(200, 150), ProfilePtr(new Vemar::CMM::cProfile), 9);
    target->assign(channel);
    EXPECT_EQ(target->channelSet(7), ChannelSet(1, ChannelId_Alpha));
    EXPECT_EQ(target->size(), QSize(70, 40));
    EXPECT_FALSE(target->profile());

    // One channel of that size and type: replaced, sharing the tiles.
    DataChannel other(QSize(70, 40), ChannelType_u8);
    paint(other, 8);
    target->assign(other);
    EXPECT_EQ(target->level(0).channelRef(ChannelId_Alpha)->tileDescriptor(0), other.tileDescriptor(0));

    // An indexed pyramid keeps palette and profile at the channel's size.
    DataPalette::ptr_t palette(new DataPalette);
    const ProfilePtr profile(new Vemar::CMM::cProfile);
    // Starts at 30 x 30, so the assign has to change the size while it carries palette and profile
    // over.
    DataPyramid indexed(palette, QSize(30, 30), profile);
    indexed.assign(channel);
    EXPECT_EQ(indexed.size(), QSize(70, 40));
    EXPECT_EQ(indexed.palette(), palette);
    EXPECT_EQ(indexed.profile(), profile);
    EXPECT_TRUE(indexed.level(0).hasChannel(ChannelId_Indexed));

    // A channel that cannot make a pyramid is refused and changes nothing.
    DataChannel wide(QSize(70, 40), ChannelType_u16);
    // Must exist before the refused assign, whose one message it catches.
    Vemar::Testing::MessageCapture capture;
    indexed.assign(wide);
    EXPECT_EQ(Vemar::Testing::MessageCapture::messages().size(), 1u);
    EXPECT_EQ(indexed.channelType(), ChannelType_u8);
}

TEST(LevelDifferences, OtherChannelSetsDifferWholly)
{
    auto a = painted(QSize(100, 100), nullptr, 1);
    DataPyramid b(ChannelSet(2, ChannelId_Red, ChannelId_Green), ChannelType_u8, QSize(100, 100), nullptr);
    // Starts with one pixel that lies inside the expected result, so the check holds whether the
    // call adds to the region or replaces it.
    DataRegion region(DataRect(0, 0, 1, 1));
    a->levelDifferences(b, region, true);
    EXPECT_EQ(region, DataRegion(DataRect(0, 0, 100, 100)));
    EXPECT_FALSE(a->sameContent(b, true));
    EXPECT_TRUE(a->sameContent(*a, true));
}

TEST(ValidateLevel, BuildsEveryTileOfTheLevel)
{
    auto pyramid = painted(QSize(300, 260), nullptr, 1);
    ValidateLevel(*pyramid, 2);
    PyramidLevel& level = pyramid->level(2);
    // A validity word has one bit per channel id. Comparing the whole word demands that all three
    // channels are built and that no other bit is set.
    for (int32_t i = 0; i < level.tileCount(); ++i)
        EXPECT_EQ(level.validityWord(i), (1 << ChannelId_Red) | (1 << ChannelId_Green) | (1 << ChannelId_Blue));
    ValidateLevel(*pyramid, 7); // no such level
}

TEST(ProfileFitsChannels, ColourSpaceAgainstTheColourModel)
{
    auto pyramid = painted(QSize(100, 100), nullptr, 1);
    ProfilePtr rgb(new Vemar::CMM::cProfile);
    // Signatures have four characters, hence the trailing space.
    rgb->SetColorSpace(Vemar::CMM::MakeSignature("RGB "));
    ProfilePtr gray(new Vemar::CMM::cProfile);
    gray->SetColorSpace(Vemar::CMM::MakeSignature("GRAY"));
    EXPECT_TRUE(ProfileFitsChannels(*pyramid, rgb));
    EXPECT_FALSE(ProfileFitsChannels(*pyramid, gray));
    EXPECT_TRUE(ProfileFitsChannels(*pyramid, nullptr));
    // The gray profile refused for the RGB pyramid fits a default-constructed one, and a null
    // profile fits as well.
    EXPECT_TRUE(ProfileFitsChannels(DataPyramid(), gray));
    EXPECT_FALSE(ProfileFitsChannels(pyramid->level(1), gray));
}

} // namespace
