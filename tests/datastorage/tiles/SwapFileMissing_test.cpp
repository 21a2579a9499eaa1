#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDataAllocator.h"

#include "datastorage/ScratchTempFolder.h"
#include "support/MessageCapture.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A process whose swap file cannot be created: the failure is reported once at start-up, and the
// tile memory then keeps every tile resident beyond its block limit instead of ending the process
// at the first eviction. Its own program, so the swap file is created here and nowhere earlier.

using namespace Vemar::DataStorage;

namespace {

using Vemar::Testing::MessageCapture;

} // namespace

TEST(SwapFileMissing, TilesStayInMemoryWhenTheSwapFileCannotBeCreated)
{
    const std::string missing = Testing::scratchFolder() + "/no-such-folder";
    ::setenv("TMPDIR", missing.c_str(), 1);
    bool opened = false;
    {
        MessageCapture capture;
        opened = SwapFileInit();
    }
    const std::vector<std::string>& critical = MessageCapture::messages();
    EXPECT_FALSE(opened);
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_NE(critical[0].find(missing), std::string::npos) << critical[0];

    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    // 34 MiB of distinct 8-bit tiles (a pattern with the tile's number in front) against 32
    // blocks of 1 MiB.
    std::vector<uint8_t> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + (i >> 8));
    DataChannel channel(QSize(64 * 64, 64 * 136), -1);
    for (int32_t t = 0; t < channel.tileCount(); ++t) {
        TileWriteAccess writer(&channel, uint32_t(t), 0);
        std::memcpy(writer.data(), pattern.data(), pattern.size());
        std::memcpy(writer.data(), &t, sizeof t);
    }
    EXPECT_GT(TileDataAllocator::blockCount(), TileDataAllocator::MinBlockLimit);
    EXPECT_EQ(TileDataAllocator::evictionCount(), 0);
    for (int32_t t = 0; t < channel.tileCount(); ++t) {
        TileReadAccess reader(&channel, uint32_t(t));
        const auto* data = static_cast<const uint8_t*>(reader.data());
        ASSERT_EQ(std::memcmp(data, &t, sizeof t), 0) << "tile " << t;
        ASSERT_EQ(std::memcmp(data + sizeof t, pattern.data() + sizeof t, pattern.size() - sizeof t), 0)
            << "tile " << t;
    }
}
