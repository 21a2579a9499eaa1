// What the ports suite's callback boundary does with a failure: a request the image store refuses
// is the plug-in's -1 alone, while memory that ran out and a failure met when the run's outputs are
// settled for the port are kept for the host, which ends the run with them, and once one is kept
// the ports touch nothing more; nor do they once the run is over. Pixel reads and writes tell the
// run that pixels were asked for.

#include "adobeiface/ground/AIException.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/HostLink.h"
#include "adobeiface/ground/NewPortId.h"
#include "adobeiface/ports/ChannelPortsSuite.h"
#include "adobeiface/ports/PortMap.h"
#include "PortsOnlyLink.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/tiles/TileMemoryExhausted.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <new>
#include <stdexcept>

using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;

namespace {

// A link that serves only the run's ports: settling them runs `settle`, which may throw as a
// failed store of the outputs does.
class PortsLink final : public Vemar::Testing::PortsOnlyLink
{
public:
    Stub::PortMap& ports() override
    {
        ++settled;
        if (settle)
            settle();
        return map;
    }
    void portPixelsTouched() override { ++touched; }
    void portWriting() override { writes.push_back("writing: " + std::to_string(firstSample())); }
    void portWrote() override { writes.push_back("wrote: " + std::to_string(firstSample())); }
    bool runOver() const override { return over; }

    Stub::PortMap map;
    bool over = false;
    std::function<void()> settle;
    int settled = 0;
    int touched = 0;
    // What the link was told of writes, each with the port's first sample at the time.
    std::vector<std::string> writes;
    std::function<int()> firstSample = [] { return -1; };
};

class ChannelPortsSuiteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearCallbackFault();
        SetHostLink(&link_);
        port_ = PIChannelPort(link_.map.newPyramidPort(DataRect(0, 0, 8, 4), ChannelType_u8));
    }
    void TearDown() override
    {
        SetHostLink(nullptr);
        ClearCallbackFault();
    }

    // A write of 8 x 4 samples and a read of them back, each answered.
    SPErr write()
    {
        VRect rect{0, 0, 4, 8};
        PixelMemoryDesc memory{samples_, 64, 8, 0, 8};
        return ChannelPortsSuite::WritePixelsToBaseLevel(port_, &rect, &memory);
    }
    SPErr read()
    {
        VRect rect{0, 0, 4, 8};
        PixelMemoryDesc memory{samples_, 64, 8, 0, 8};
        return ChannelPortsSuite::ReadPixelsFromLevel(port_, 0, &rect, &memory);
    }

    PortsLink link_;
    PIChannelPort port_ = 0;
    uint8_t samples_[32] = {1, 2, 3};
};

TEST_F(ChannelPortsSuiteTest, PixelReadsAndWritesCountAsAskingForPixelsAndNothingElseDoes)
{
    int32_t levels = 0;
    EXPECT_EQ(ChannelPortsSuite::CountLevels(port_, &levels), kResultNoError);
    EXPECT_EQ(link_.touched, 0);
    EXPECT_EQ(write(), kResultNoError);
    EXPECT_EQ(read(), kResultNoError);
    EXPECT_EQ(link_.touched, 2);
    EXPECT_FALSE(CallbackFaultPending());
}

// The link hears of a write just before its pixels land and just after (the memory its next
// writes take may be made ready meanwhile); reads and refused writes tell it nothing.
TEST_F(ChannelPortsSuiteTest, TheLinkHearsOfEachWriteBeforeAndAfterIt)
{
    const auto entry = link_.map.find(WidenPortId(int32_t(port_)));
    ASSERT_TRUE(entry);
    link_.firstSample = [pyramid = entry->own, channel = entry->channel] {
        uint8_t sample = 0;
        pyramid->level(0).channel(channel)->readRect(DataRect(0, 0, 1, 1), &sample, 1);
        return int(sample);
    };
    EXPECT_EQ(write(), kResultNoError);
    EXPECT_EQ(read(), kResultNoError);
    samples_[0] = 7;
    EXPECT_EQ(write(), kResultNoError);
    EXPECT_EQ(ChannelPortsSuite::WritePixelsToBaseLevel(port_, nullptr, nullptr), kSPBadParameterError);
    EXPECT_EQ(link_.writes, (std::vector<std::string>{"writing: 0", "wrote: 1", "writing: 1", "wrote: 7"}));
}

TEST_F(ChannelPortsSuiteTest, ARefusedRequestIsThePluginsAloneTheRunsFailuresAreKept)
{
    struct Case
    {
        const char* name;
        std::function<void()> settle;
    };
    const Case cases[] = {
        {"a store that failed in any way", [] { throw std::runtime_error("the swap file refused a write"); }},
        {"the system gave no memory", [] { throw std::bad_alloc(); }},
        {"the tile memory is full", [] { throw TileMemoryExhausted("findPrey() failed"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCallbackFault();
        link_.settle = c.settle;
        EXPECT_EQ(write(), kResultFailure);
        EXPECT_TRUE(CallbackFaultPending());
        // Kept: the next calls answer -1 without settling or touching the pixels again.
        link_.settle = nullptr;
        const int settled = link_.settled;
        const int touched = link_.touched;
        EXPECT_EQ(read(), kResultFailure);
        EXPECT_EQ(link_.settled, settled);
        EXPECT_EQ(link_.touched, touched);
    }

    // A size the image store refuses: -1, and the run goes on.
    ClearCallbackFault();
    PIChannelPort huge = 0;
    const VRect rect{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    EXPECT_EQ(ChannelPortsSuite::New(&huge, &rect, 8), kResultFailure);
    EXPECT_FALSE(CallbackFaultPending());
    EXPECT_EQ(write(), kResultNoError);
}

// A thread the plug-in left running calls after its last call: every port procedure that reads,
// writes or looks anything up answers -1, settles nothing and counts as asking for nothing.
TEST_F(ChannelPortsSuiteTest, AfterTheRunEveryPortCallAnswersFailureAndTouchesNothing)
{
    link_.over = true;
    int32_t value = 7;
    VRect rect{0, 0, 4, 8};
    VPoint origin{};
    VPoint size{};
    Boolean can = 0;
    PixelMemoryDesc memory{samples_, 64, 8, 0, 8};
    const PSScaling scaling{rect, rect};
    PIChannelPort made = 0;
    const struct
    {
        const char* name;
        std::function<SPErr()> call;
    } calls[] = {
        {"write", [&] { return write(); }},
        {"read", [&] { return read(); }},
        {"scaled read", [&] { return ChannelPortsSuite::ReadScaledPixels(port_, &rect, &scaling, &memory); }},
        {"levels", [&] { return ChannelPortsSuite::CountLevels(port_, &value); }},
        {"depth", [&] { return ChannelPortsSuite::GetDepth(port_, 0, &value); }},
        {"bounds", [&] { return ChannelPortsSuite::GetDataBounds(port_, 0, &rect); }},
        {"tiles", [&] { return ChannelPortsSuite::GetTileLayout(port_, 0, &origin, &size); }},
        {"can read", [&] { return ChannelPortsSuite::CanRead(port_, &can); }},
        {"new", [&] { return ChannelPortsSuite::New(&made, &rect, 8); }},
        {"dispose", [&] { return ChannelPortsSuite::Dispose(port_); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), kResultFailure);
    }
    EXPECT_EQ(link_.settled, 0);
    EXPECT_EQ(link_.touched, 0);
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(CallbackFaultPending());
    // The port is still there: nothing was disposed.
    link_.over = false;
    EXPECT_EQ(read(), kResultNoError);
}

} // namespace
