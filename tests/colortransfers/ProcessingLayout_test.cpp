#include "colortransfers/ProcessingLayout.h"

#include "datastorage/channels/PixelPlane.h"
#include "colorbridge/ProfileManager.h"
#include "colortransfers/PlaneColorBuffers.h"
#include "colortransfers/PlaneColorCopies.h"
#include "datastorage/transfers/TransferTesting.h"

#include <gtest/gtest.h>

#include <QString>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;
using Vemar::CMM::cInternalProcessing;
using Vemar::CMM::cProcessing;
using Vemar::CMM::cProfile;
using Vemar::CMM::cXForm;

namespace {

cProfile::ptr_t named(const char* name)
{
    return cManagerCMM_Profile::Instance()->ConstantProfile(QString::fromLatin1(name));
}

const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
const ChannelSet Lab(3, ChannelId_L, ChannelId_A, ChannelId_B);

TEST(ProcessingLayout, EachSideDescribesItsWordOrIsRefused)
{
    const cProfile::ptr_t srgb = named("*sRGB");
    const cProfile::ptr_t lab = named("*Lab");
    struct Case
    {
        const char* what;
        uint32_t in;
        bool inUsable;
        int32_t inPixelSize;
    };
    const Case cases[] = {
        {"8-bit RGB", 0x60019, true, 3},
        {"8-bit B, G, R, A", 0x60099 + 0xC00, true, 4},
        // The pixel format of a word with two extras holds the colour channels alone: a buffer laid
        // out from it would be two bytes a pixel short of what the processing reads.
        {"8-bit RGB with two extras", 0x60019 + 0x100, false, 5},
        {"planar 8-bit RGB", 0x60019 + 0x1000, false, 0},
    };
    for (const Case& c : cases) {
        // Built-in profiles and words the engine packs: a refused transform is a fault of its own.
        const cXForm transform(srgb.get(), c.in, lab.get(), 0x4001A, 0, 0);
        if (!transform.IsValid()) {
            ADD_FAILURE() << c.what << ": the engine refused the transform";
            continue;
        }
        cInternalProcessing processing(&transform);
        const ProcessingLayout layout = LayoutOf(&processing);
        EXPECT_EQ(layout.in.usable, c.inUsable) << c.what;
        EXPECT_EQ(layout.in.pixelSize, c.inPixelSize) << c.what;
        EXPECT_TRUE(layout.out.usable) << c.what;
        EXPECT_EQ(layout.out.format, PixelFormat(Lab, ChannelType_u16)) << c.what;
        EXPECT_EQ(layout.out.pixelSize, 6) << c.what;
    }
    EXPECT_FALSE(LayoutOf(nullptr).in.usable);
    EXPECT_FALSE(LayoutOf(nullptr).out.usable);
}

TEST(ProcessingLayout, ACopyThroughARefusedLayoutChangesNothing)
{
    const cXForm transform(named("*sRGB").get(), 0x60019 + 0x100, named("*Lab").get(), 0x4001A, 0, 0);
    ASSERT_TRUE(transform.IsValid()) << "the engine refused sRGB with two extras to Lab";
    const cProcessing::ptr_t processing(new cInternalProcessing(&transform));
    PixelPlane source(RGB, ChannelType_u8, QSize(ModelWidth, ModelHeight), nullptr);
    PixelPlane destination(Lab, ChannelType_u16, QSize(ModelWidth, ModelHeight), nullptr);
    for (ChannelId id : RGB)
        fillModel(*source.channel(id), id, 2);
    CopyPlaneConverted(destination, source, processing, source.bounds(), QPoint(0, 0));
    for (ChannelId id : Lab)
        EXPECT_TRUE(destination.channel(id)->isTileUniform(0)) << "channel " << id; // still zero
    TestBuffer buffer(source.bounds(), 5);
    WritePlaneRectConverted(destination, source.bounds(), buffer.bytes.data(), buffer.pitch, processing);
    for (ChannelId id : Lab)
        EXPECT_TRUE(destination.channel(id)->isTileUniform(0)) << "channel " << id;
}

} // namespace
