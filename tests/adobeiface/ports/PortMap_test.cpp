// The ports a plug-in makes over pyramids of its own: their size, channel and flags, their ids,
// and their removal with the pyramid, which a call that found the port keeps until it is done.

#include "adobeiface/ports/PortMap.h"

#include "datastorage/pyramids/PyramidLevel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

TEST(PortMap, NewPyramidPortsTakeRightAndBottomAsTheirSize)
{
    PortMap ports;
    struct Case
    {
        const char* name;
        DataRect rect;
        ChannelType type;
        QSize size;
    };
    const Case cases[] = {
        {"offset rectangle", DataRect(10, 10, 20, 20), ChannelType_u16, QSize(20, 20)},
        {"at the origin", DataRect(0, 0, 300, 7), ChannelType_u8, QSize(300, 7)},
        {"no width", DataRect(0, 0, 0, 5), ChannelType_f32, QSize(64, 64)},
        {"negative", DataRect(-10, -10, -2, -1), ChannelType_u8, QSize(64, 64)},
    };
    int64_t previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t id = ports.newPyramidPort(c.rect, c.type);
        EXPECT_GT(id, previous) << "ids are new and rising";
        previous = id;
        const std::optional<PortEntry> entry = ports.find(id);
        ASSERT_TRUE(entry.has_value());
        const std::optional<PortEntry> writable = ports.findWritable(id);
        ASSERT_TRUE(writable.has_value());
        EXPECT_EQ(writable->pyramid, entry->pyramid);
        EXPECT_TRUE(entry->readable);
        EXPECT_TRUE(entry->writable);
        EXPECT_EQ(entry->channel, ChannelId_Alpha);
        ASSERT_NE(entry->pyramid, nullptr);
        ASSERT_GE(entry->pyramid->levelCount(), 1);
        EXPECT_EQ(entry->pyramid->level(0).size(), c.size);
        EXPECT_EQ(entry->pyramid->level(0).channelType(ChannelId_Alpha), c.type);
    }
    EXPECT_EQ(ports.size(), std::size(cases));
}

TEST(PortMap, ErasingAPortRemovesItsPyramid)
{
    PortMap ports;
    const int64_t kept = ports.newPyramidPort(DataRect(0, 0, 8, 8), ChannelType_u8);
    const int64_t gone = ports.newPyramidPort(DataRect(0, 0, 8, 8), ChannelType_u8);
    ports.erasePort(gone);
    EXPECT_FALSE(ports.find(gone).has_value());
    EXPECT_FALSE(ports.findWritable(gone).has_value());
    ports.erasePort(gone);
    ports.erasePort(0x7FFFFFF0);
    ASSERT_TRUE(ports.find(kept).has_value());
    EXPECT_EQ(ports.find(kept)->pyramid->level(0).width(), 8);
    EXPECT_EQ(ports.size(), 1u);
}

// A scaled read on one of the plug-in's threads may have found the port just before another thread
// disposes of it: its copy of the entry keeps the pyramid until the read is done.
TEST(PortMap, AnEntryFoundKeepsItsPortsPyramidUntilItGoes)
{
    PortMap ports;
    const int64_t id = ports.newPyramidPort(DataRect(0, 0, 8, 8), ChannelType_u8);
    std::optional<PortEntry> held = ports.find(id);
    ASSERT_TRUE(held.has_value());
    const std::weak_ptr<DataPyramid> pyramid = held->own;
    ports.erasePort(id);
    EXPECT_FALSE(ports.find(id).has_value());
    ASSERT_FALSE(pyramid.expired());
    EXPECT_EQ(held->pyramid->level(0).width(), 8);
    held.reset();
    EXPECT_TRUE(pyramid.expired());

    // Found by nobody, the pyramid goes with the port.
    const int64_t other = ports.newPyramidPort(DataRect(0, 0, 8, 8), ChannelType_u8);
    const std::weak_ptr<DataPyramid> otherPyramid = ports.find(other)->own;
    ASSERT_FALSE(otherPyramid.expired());
    ports.erasePort(other);
    EXPECT_TRUE(otherPyramid.expired());
}
