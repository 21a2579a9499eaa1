#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/TileDescriptorPool.h"
#include "datastorage/tiles/TileMemoryExhausted.h"

#include "datastorage/ScratchTempFolder.h"
#include "support/MappedBytes.h"
#include "support/MessageCapture.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// A tile's content: a fixed byte pattern with the tile's number and the page's number in the
// first bytes of every 4096-byte page (one swap slot), so a tile that comes back from another
// chain, or with its slots in the wrong order, is caught. Copied and compared whole, which keeps
// the round trips through tens of megabytes fast.
const std::vector<uint8_t>& basePattern()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(8 * 4096);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i * 7 + (i >> 9));
        return b;
    }();
    return bytes;
}

struct PageMark
{
    uint32_t tile;
    uint32_t page;
};

void paintTile(DataChannel& channel, int32_t tile)
{
    TileWriteAccess writer(&channel, uint32_t(tile), 0);
    auto* data = static_cast<uint8_t*>(writer.data());
    const int32_t e = channel.elementSize();
    std::memcpy(data, basePattern().data(), size_t(e) * 4096);
    for (int32_t page = 0; page < e; ++page) {
        const PageMark mark{uint32_t(tile), uint32_t(page)};
        std::memcpy(data + size_t(page) * 4096, &mark, sizeof mark);
    }
}

bool tileMatches(const DataChannel& channel, int32_t tile)
{
    TileReadAccess reader(&channel, uint32_t(tile));
    const auto* data = static_cast<const uint8_t*>(reader.data());
    for (int32_t page = 0; page < channel.elementSize(); ++page) {
        const uint8_t* at = data + size_t(page) * 4096;
        const PageMark mark{uint32_t(tile), uint32_t(page)};
        if (std::memcmp(at, &mark, sizeof mark) != 0
            || std::memcmp(
                   at + sizeof mark, basePattern().data() + size_t(page) * 4096 + sizeof mark, 4096 - sizeof mark)
                != 0)
            return false;
    }
    return true;
}

SwapFile& swapFile()
{
    SwapFile* swap = SwapFile::instance();
    EXPECT_TRUE(swap != nullptr && swap->isOpen());
    return *swap;
}

// Lowers the pool's chunk limit for one test and puts it back however the test ends.
class ChunkLimit
{
public:
    explicit ChunkLimit(int32_t limit) { TileDescriptorPool::instance().setChunkLimit(limit); }
    ~ChunkLimit() { TileDescriptorPool::instance().setChunkLimit(TileDescriptorPool::MaxChunks); }
    ChunkLimit(const ChunkLimit&) = delete;
    ChunkLimit& operator=(const ChunkLimit&) = delete;
};

} // namespace

TEST(TileDataAllocator, BlockLimitIsClamped)
{
    TileDataAllocator::setBlockLimit(10);
    EXPECT_EQ(TileDataAllocator::blockLimit(), 32);
    TileDataAllocator::setBlockLimit(5000);
    EXPECT_EQ(TileDataAllocator::blockLimit(), 1536);
    TileDataAllocator::setBlockLimit(100);
    EXPECT_EQ(TileDataAllocator::blockLimit(), 100);
}

class EvictionRoundTrip : public ::testing::TestWithParam<ChannelType>
{
};

TEST_P(EvictionRoundTrip, EveryTileSurvivesPagingUnderTheSmallestLimit)
{
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    const ChannelType type = GetParam();
    const int32_t e = channelTypeElementSize(type);
    // 36 MiB of tile data against a limit of 32 blocks of 1 MiB.
    const int32_t tiles = 36 * 256 / e;
    DataChannel channel(QSize(64 * 64, 64 * (tiles / 64)), type);
    ASSERT_EQ(channel.tileCount(), tiles);
    for (int32_t t = 0; t < tiles; ++t)
        paintTile(channel, t);
    EXPECT_GT(TileDataAllocator::evictionCount(), 0);
    EXPECT_LE(TileDataAllocator::blockCount(), TileDataAllocator::MinBlockLimit);

    for (int pass = 0; pass < 2; ++pass)
        for (int32_t t = 0; t < tiles; ++t)
            ASSERT_TRUE(tileMatches(channel, t)) << "pass " << pass << " tile " << t;
    // Each tile was modified once, so it reached the swap file at most once (plus the zero tile).
    EXPECT_LE(swapFile().slotsWritten(), int64_t(tiles + 1) * e);
    EXPECT_LE(TileDataAllocator::blockCount(), TileDataAllocator::MinBlockLimit);
}

INSTANTIATE_TEST_SUITE_P(ElementTypes, EvictionRoundTrip, ::testing::Values(-1, -2, -3, -4));

// Below its limit the tile memory makes new blocks; when the system refuses memory for one (here an
// address-space limit that leaves no room for another region of blocks), blocks go to the swap
// file as at the limit, and every tile survives.
TEST(TileDataAllocator, BelowTheLimitARefusedBlockGoesToTheSwapFile)
{
    TileDataAllocator::setBlockLimit(TileDataAllocator::MaxBlockLimit);
    swapFile();
    // 40 MiB of tiles before the limit, so that a region of blocks is mapped, then as many again.
    constexpr int32_t Tiles = 80 * 256;
    DataChannel channel(QSize(64 * 64, 64 * (Tiles / 64)), -1);
    for (int32_t t = 0; t < Tiles / 2; ++t)
        paintTile(channel, t);
    const int64_t evictions = TileDataAllocator::evictionCount();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    const int64_t mapped = Vemar::Testing::mappedBytes();
    ASSERT_GT(mapped, 0);
    tight.rlim_cur = rlim_t(mapped + (int64_t(8) << 20));
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    std::string failure;
    try {
        for (int32_t t = Tiles / 2; t < Tiles; ++t)
            paintTile(channel, t);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_EQ(failure, "");
    EXPECT_LT(TileDataAllocator::blockCount(), TileDataAllocator::MaxBlockLimit);
    EXPECT_GT(TileDataAllocator::evictionCount(), evictions) << "nothing went to the swap file";
    for (int32_t t = 0; t < Tiles; ++t)
        ASSERT_TRUE(tileMatches(channel, t)) << "tile " << t;
}

TEST(TileDataAllocator, UnmodifiedTileIsWrittenOnceAcrossEvictions)
{
    DataChannel channel(QSize(64, 64), -2);
    paintTile(channel, 0);
    TileDescriptor* tile = const_cast<TileDescriptor*>(channel.tileDescriptor(0));
    const int64_t before = swapFile().slotsWritten();
    ASSERT_TRUE(TileDataAllocator::evictBlock(tile->block()));
    EXPECT_EQ(tile->block(), nullptr);
    const int32_t handle = tile->swapHandle();
    EXPECT_GT(handle, 0);
    EXPECT_EQ(swapFile().chainLength(handle), 2);
    const int64_t afterFirst = swapFile().slotsWritten();
    EXPECT_GE(afterFirst - before, 2);

    ASSERT_TRUE(tileMatches(channel, 0)); // pinned again (restored) and unpinned
    ASSERT_NE(tile->block(), nullptr);
    ASSERT_TRUE(TileDataAllocator::evictBlock(tile->block()));
    EXPECT_EQ(swapFile().slotsWritten(), afterFirst) << "an unmodified restored tile was written again";

    // Modified after a restore, it is rewritten into its own chain.
    {
        TileWriteAccess writer(&channel, 0, 0);
        static_cast<uint8_t*>(writer.data())[0] ^= 0xFF;
    }
    ASSERT_TRUE(TileDataAllocator::evictBlock(channel.tileDescriptor(0)->block()));
    EXPECT_EQ(channel.tileDescriptor(0), tile);
    EXPECT_EQ(tile->swapHandle(), handle);
    EXPECT_EQ(swapFile().slotsWritten(), afterFirst + 2);
    TileReadAccess reader(&channel, 0);
    EXPECT_EQ(static_cast<const uint8_t*>(reader.data())[0], 0xFF) << "tile 0, page 0: the mark's first byte is 0";
    EXPECT_EQ(static_cast<const uint8_t*>(reader.data())[4096 + 4], 1) << "page 1 kept its mark";
}

TEST(TileDataAllocator, TileEvictedBeforeItsFirstWriteComesBackZero)
{
    // Dirty a slot first, so a stale slot could not pass for zeros by chance.
    {
        DataChannel scratch(QSize(64, 64), -1);
        paintTile(scratch, 0);
    }
    TileDescriptorRef tile = TileDescriptor::create(1);
    ASSERT_NE(tile->block(), nullptr);
    swapFile();
    ASSERT_TRUE(TileDataAllocator::evictBlock(tile->block()));
    EXPECT_EQ(tile->swapHandle(), 0) << "a never written tile got a swap copy";
    TilePinGuard pin(tile.get(), TileRead);
    const auto* data = static_cast<const uint8_t*>(tile->data());
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(data[i], 0) << i;
}

TEST(TileDataAllocator, DestroyedPagedOutTileGivesItsSlotsBackLowestFirst)
{
    DataChannel channel(QSize(64, 64), -4);
    paintTile(channel, 0);
    TileDescriptor* tile = const_cast<TileDescriptor*>(channel.tileDescriptor(0));
    ASSERT_TRUE(TileDataAllocator::evictBlock(tile->block()));
    const int32_t handle = tile->swapHandle();
    ASSERT_EQ(swapFile().chainLength(handle), 8);
    channel.setTileUniform(0, nullptr); // the last holder goes: the descriptor is destroyed
    std::vector<uint8_t> page(4096, 1);
    EXPECT_EQ(swapFile().saveNewItem(page.data(), 4096), handle);
}

TEST(TileDataAllocator, BlocksAreFreedWithTheirLastTileAndRefilledFirst)
{
    // 100-byte raw elements: two tiles per block, a list of their own.
    const int32_t blocks = TileDataAllocator::blockCount();
    TileDescriptorRef a = TileDescriptor::create(100);
    TileDescriptorRef b = TileDescriptor::create(100);
    EXPECT_EQ(a->block(), b->block());
    TileDescriptorRef c = TileDescriptor::create(100);
    TileDescriptorRef d = TileDescriptor::create(100);
    EXPECT_EQ(c->block(), d->block());
    EXPECT_EQ(TileDataAllocator::blockCount(), blocks + 2);

    // A slot freed in a full block behind another full block brings it to the front.
    TileDataBlock* first = a->block();
    a.reset();
    TileDescriptorRef e = TileDescriptor::create(100);
    EXPECT_EQ(e->block(), first);
    EXPECT_EQ(TileDataAllocator::blockCount(), blocks + 2);

    c.reset();
    d.reset();
    EXPECT_EQ(TileDataAllocator::blockCount(), blocks + 1);
    b.reset();
    e.reset();
    EXPECT_EQ(TileDataAllocator::blockCount(), blocks);
}

TEST(TileDataAllocator, ThreadsMakingTilesTogetherEachFillBlocksOfTheirOwn)
{
    // Two threads take strict turns making 3-byte tiles (85 to a block), as the bands of a large
    // write do side by side: each one's tiles lie together, in blocks the other's never use.
    constexpr int32_t PerThread = 200;
    std::vector<TileDescriptorRef> made[2];
    std::atomic<int32_t> turn{0};
    auto maker = [&](int32_t me) {
        for (int32_t i = 0; i < PerThread; ++i) {
            while (turn.load() % 2 != me)
                std::this_thread::yield();
            made[me].push_back(TileDescriptor::create(3));
            turn.fetch_add(1);
        }
    };
    std::thread other(maker, 1);
    maker(0);
    other.join();

    std::set<const TileDataBlock*> blocks[2];
    for (int32_t t = 0; t < 2; ++t)
        for (const TileDescriptorRef& d : made[t])
            blocks[t].insert(d->block());
    for (const TileDataBlock* b : blocks[0])
        EXPECT_EQ(blocks[1].count(b), 0u) << "a block holds tiles of both threads";
    // Three blocks hold a thread's 200 tiles, one more when it started on a block with a few
    // free slots left.
    EXPECT_LE(blocks[0].size(), 4u);
    EXPECT_LE(blocks[1].size(), 4u);
}

// Write accesses made one at a time, and tile rows of them started together as large writes start
// them (their shared tiles copied, or replaced where overwritten whole), until the memory is full.
TEST(TileDataAllocator, EveryBlockPinnedMakesAllocationFailWithoutHoldingLocks)
{
    enum Way { OneByOne, RunsKeepingContents, RunsOverwritingWhole };
    for (const Way way : {OneByOne, RunsKeepingContents, RunsOverwritingWhole}) {
        SCOPED_TRACE(way);
        TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
        swapFile();
        DataChannel channel(QSize(64 * 128, 64 * 66), -1);
        std::vector<TileWriteAccess> writers;
        writers.reserve(size_t(channel.tileCount()));
        // Runs that the memory's end falls within, not at their last tile.
        constexpr int32_t Run = 100;
        bool whole[Run];
        std::fill_n(whole, Run, way == RunsOverwritingWhole);
        std::string failure;
        {
            Vemar::Testing::MessageCapture capture;
            try {
                if (way == OneByOne) {
                    for (int32_t t = 0; t < channel.tileCount(); ++t)
                        writers.emplace_back(&channel, uint32_t(t), 0);
                } else {
                    writers.resize(size_t(channel.tileCount()));
                    for (int32_t t = 0; t < channel.tileCount(); t += Run)
                        TileWriteAccess::startRun(&channel, uint32_t(t), whole,
                            std::min(Run, channel.tileCount() - t), &writers[size_t(t)], 1);
                }
            } catch (const std::logic_error& error) {
                failure = error.what();
            }
        }
        EXPECT_EQ(failure, "findPrey() failed");
        EXPECT_EQ(Vemar::Testing::MessageCapture::messages(), std::vector<std::string>{"findPrey() failed\n"});
        const auto started = int32_t(std::count_if(
            writers.begin(), writers.end(), [](const TileWriteAccess& writer) { return writer.isValid(); }));
        for (int32_t t = 0; t < int32_t(writers.size()); ++t)
            ASSERT_EQ(writers[size_t(t)].isValid(), t < started) << "tile " << t;
        EXPECT_LE(started, 32 * 256);
        EXPECT_FALSE(channel.lock().isLocked());
        const TileDescriptor* failed = channel.tileDescriptor(started);
        EXPECT_EQ(failed->writePins(), 0) << "the shared tile stayed pinned";

        writers.clear();
        paintTile(channel, 0);
        EXPECT_TRUE(tileMatches(channel, 0));
    }
}

// A swap file whose folder has no room (a file-size limit here, as a full folder would): the tiles
// that do not fit in memory end the allocation as memory that runs out does, with the swap file's
// reason, holding no lock; every tile stored before is intact, and once there is room again the
// tiles go on to the swap file.
TEST(TileDataAllocator, SwapFolderWithoutRoomEndsAllocationSayingWhatIsShort)
{
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    SwapFile& swap = swapFile();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limit = before;
    limit.rlim_cur = 1 << 20;
    // 34 MiB of distinct 8-bit tiles against 32 blocks of 1 MiB and a file of at most 1 MiB.
    DataChannel channel(QSize(64 * 64, 64 * 136), -1);
    std::string failure;
    int32_t painted = 0;
    {
        Vemar::Testing::MessageCapture capture;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        try {
            for (; painted < channel.tileCount(); ++painted)
                paintTile(channel, painted);
        } catch (const TileMemoryExhausted& error) {
            failure = error.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &before);
    }
    const std::string start = "no room for the swap file in " + Testing::scratchFolder() + ": File too large";
    EXPECT_EQ(failure.rfind(start, 0), 0u) << failure;
    EXPECT_LT(painted, channel.tileCount());
    ASSERT_EQ(Vemar::Testing::MessageCapture::messages().size(), 1u);
    EXPECT_EQ(Vemar::Testing::MessageCapture::messages()[0], "TileDataAllocator: " + failure + "\n");
    EXPECT_FALSE(channel.lock().isLocked());
    EXPECT_EQ(channel.tileDescriptor(painted)->writePins(), 0);

    for (int32_t t = painted; t < channel.tileCount(); ++t)
        paintTile(channel, t);
    for (int32_t t = 0; t < channel.tileCount(); ++t)
        ASSERT_TRUE(tileMatches(channel, t)) << "tile " << t;
    EXPECT_EQ(swap.roomProblem(), "");
}

TEST(TileDescriptorPool, SecondChunkOpensAfterTheFirstIsFullAndCloses)
{
    TileDescriptorPool& pool = TileDescriptorPool::instance();
    ASSERT_EQ(pool.chunkCount(), 0);
    std::vector<void*> taken;
    for (int32_t i = 0; i < TileDescriptorPool::ChunkCapacity; ++i)
        taken.push_back(pool.take());
    EXPECT_EQ(pool.chunkCount(), 1);
    taken.push_back(pool.take());
    EXPECT_EQ(pool.chunkCount(), 2);
    EXPECT_NE(pool.poolOf(taken.back()), pool.poolOf(taken.front()));
    pool.giveBack(taken.back());
    taken.pop_back();
    EXPECT_EQ(pool.chunkCount(), 1);
    for (void* record : taken)
        pool.giveBack(record);
    EXPECT_EQ(pool.chunkCount(), 0);
    EXPECT_EQ(pool.inUse(), 0);
}

TEST(TileDescriptorPool, LimitOfChunksRefusesTheNextRecord)
{
    TileDescriptorPool& pool = TileDescriptorPool::instance();
    EXPECT_EQ(pool.chunkLimit(), 32);
    {
        const ChunkLimit above(100);
        EXPECT_EQ(pool.chunkLimit(), 32);
    }
    {
        const ChunkLimit below(0);
        EXPECT_EQ(pool.chunkLimit(), 1);
    }
    // The refusal at a lowered limit: filling 32 chunks (3.7 million records) takes too long.
    const ChunkLimit lowered(2);
    std::vector<void*> taken;
    const int64_t limit = int64_t(2) * TileDescriptorPool::ChunkCapacity;
    taken.reserve(size_t(limit));
    while (int64_t(taken.size()) < limit)
        taken.push_back(pool.take());
    EXPECT_EQ(pool.chunkCount(), 2);
    try {
        pool.take();
        ADD_FAILURE() << "a chunk beyond the limit was opened";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "TileDescriptor limit reached");
    }
    EXPECT_EQ(pool.chunkCount(), 2);
    EXPECT_THROW(TileDescriptor::create(1), std::logic_error);
    pool.giveBack(taken.back());
    taken.pop_back();
    EXPECT_NO_THROW(TileDescriptor::create(1));
    for (void* record : taken)
        pool.giveBack(record);
    EXPECT_EQ(pool.chunkCount(), 0);
}

TEST(TileDescriptorPool, LimitReachedDuringCopyOnWriteLeavesNothingHeldOrLocked)
{
    TileDescriptorPool& pool = TileDescriptorPool::instance();
    DataChannel channel(QSize(64, 64), -1);
    paintTile(channel, 0);
    DataChannel copy(channel); // tile 0 is shared: a writer must copy it first
    const TileDescriptor* shared = copy.tileDescriptor(0);
    ASSERT_EQ(shared->holders(), 2);

    std::vector<void*> taken;
    const ChunkLimit lowered(1);
    try {
        for (;;)
            taken.push_back(pool.take());
    } catch (const std::logic_error&) { }
    std::string failure;
    try {
        TileWriteAccess writer(&copy, 0, 0);
    } catch (const std::logic_error& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "TileDescriptor limit reached");
    EXPECT_FALSE(copy.lock().isLocked());
    EXPECT_EQ(copy.tileDescriptor(0), shared);
    EXPECT_EQ(shared->writePins(), 0) << "the shared tile stayed pinned";
    EXPECT_EQ(shared->holders(), 2) << "the temporary reference was not given back";

    for (void* record : taken)
        pool.giveBack(record);
    {
        TileWriteAccess writer(&copy, 0, 0);
        ASSERT_TRUE(writer.isValid());
    }
    EXPECT_NE(copy.tileDescriptor(0), shared);
    EXPECT_EQ(channel.tileDescriptor(0), shared);
    EXPECT_TRUE(tileMatches(copy, 0));
}

TEST(TileDescriptorLifetime, LastPinOrLastHolderDestroysExactlyOnce)
{
    TileDescriptorPool& pool = TileDescriptorPool::instance();
    DataChannel channel(QSize(64, 64), -1);
    const int64_t baseline = pool.inUse();

    // The pin outlives the holder: the last unlock destroys the tile.
    paintTile(channel, 0);
    EXPECT_EQ(pool.inUse(), baseline + 1);
    {
        TileReadAccess reader(&channel, 0);
        channel.setTileUniform(0, nullptr);
        EXPECT_EQ(reader.descriptor()->holders(), 0);
        EXPECT_EQ(pool.inUse(), baseline + 1);
    }
    EXPECT_EQ(pool.inUse(), baseline);

    // The holder outlives the pin: the last release destroys it.
    paintTile(channel, 0);
    {
        TileReadAccess reader(&channel, 0);
    }
    EXPECT_EQ(pool.inUse(), baseline + 1);
    channel.setTileUniform(0, nullptr);
    EXPECT_EQ(pool.inUse(), baseline);
}

TEST(TileDataAllocator, ClockGivesRecentlyUsedBlocksASecondChance)
{
    ASSERT_TRUE(SwapFileInit());
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    ASSERT_EQ(TileDataAllocator::blockCount(), 0);
    // 127-byte elements: two tiles per block, so tiles 2i and 2i + 1 fill block i.
    std::vector<TileDescriptorRef> tiles;
    for (int i = 0; i < 2 * TileDataAllocator::MinBlockLimit; ++i)
        tiles.push_back(TileDescriptor::create(127));
    ASSERT_EQ(TileDataAllocator::blockCount(), TileDataAllocator::MinBlockLimit);
    std::vector<TileDataBlock*> blocks;
    for (int b = 0; b < TileDataAllocator::MinBlockLimit; ++b) {
        blocks.push_back(tiles[size_t(2 * b)]->block());
        ASSERT_EQ(TileDataAllocator::blockIndex(blocks.back()), b);
        ASSERT_EQ(tiles[size_t(2 * b + 1)]->block(), blocks.back());
    }
    // Every block but block 5 was used just now.
    for (int b = 0; b < TileDataAllocator::MinBlockLimit; ++b) {
        if (b != 5) {
            TilePinGuard use(tiles[size_t(2 * b)].get(), TileRead);
        }
    }

    TileDescriptorRef first = TileDescriptor::create(127);
    EXPECT_EQ(first->block(), blocks[5]) << "the clock did not skip the used blocks 0 to 4";
    EXPECT_EQ(tiles[10]->block(), nullptr);
    EXPECT_EQ(tiles[11]->block(), nullptr);
    TileDescriptorRef second = TileDescriptor::create(127); // the victim's other slot
    EXPECT_EQ(second->block(), blocks[5]);

    // Blocks 6 to 31 lose their flags now, block 0 lost its flag in the first sweep: it goes next.
    TileDescriptorRef third = TileDescriptor::create(127);
    EXPECT_EQ(third->block(), blocks[0]);
    EXPECT_EQ(tiles[0]->block(), nullptr);
    EXPECT_NE(tiles[2]->block(), nullptr);
}

TEST(TileDataAllocator, ClockVictimIsEvictedByIndexAndRestoredIntact)
{
    ASSERT_TRUE(SwapFileInit());
    DataChannel channel(QSize(64, 64), -4);
    paintTile(channel, 0); // the unpin flags the block as recently used
    TileDescriptor* tile = const_cast<TileDescriptor*>(channel.tileDescriptor(0));
    TileDataBlock* block = tile->block();
    const int32_t index = TileDataAllocator::blockIndex(block);
    ASSERT_GE(index, 0);
    {
        TilePinGuard pinned(tile, TileRead);
        EXPECT_EQ(TileDataAllocator::findPrey(), -1) << "a pinned block was chosen";
        EXPECT_FALSE(TileDataAllocator::evict(index));
        EXPECT_EQ(tile->block(), block);
    }
    // The first sweep clears the flag, the second chooses the block.
    EXPECT_EQ(TileDataAllocator::findPrey(), index);
    EXPECT_FALSE(TileDataAllocator::evict(-1));
    EXPECT_FALSE(TileDataAllocator::evict(TileDataAllocator::blockCount()));
    ASSERT_TRUE(TileDataAllocator::evict(index));
    EXPECT_EQ(tile->block(), nullptr);
    EXPECT_GT(tile->swapHandle(), 0);
    EXPECT_TRUE(tileMatches(channel, 0));
}

TEST(TileDataAllocator, LoweringTheLimitPagesOutAndFreesBlocks)
{
    ASSERT_TRUE(SwapFileInit());
    struct LimitBack
    {
        ~LimitBack() { TileDataAllocator::setBlockLimit(TileDataAllocator::MaxBlockLimit); }
    } limitBack;
    // 127-byte elements: two tiles per block, 40 blocks of written tiles.
    constexpr int32_t Tiles = 80;
    constexpr size_t Bytes = 127 * 4096;
    std::vector<TileDescriptorRef> tiles;
    for (int32_t i = 0; i < Tiles; ++i) {
        tiles.push_back(TileDescriptor::create(127));
        TilePinGuard pin(tiles.back().get(), TileWrite);
        // The write pin alone marks the tile for the swap file.
        std::memset(tiles.back()->data(), i + 1, Bytes);
    }
    ASSERT_GE(TileDataAllocator::blockCount(), 40);
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    EXPECT_EQ(TileDataAllocator::blockCount(), TileDataAllocator::MinBlockLimit);
    EXPECT_FALSE(TileDataAllocator::releaseOneBlock()) << "32 blocks are the floor";

    // Above the floor again, one block can be given back.
    TileDataAllocator::setBlockLimit(TileDataAllocator::MaxBlockLimit);
    TileDescriptorRef extra = TileDescriptor::create(100);
    ASSERT_EQ(TileDataAllocator::blockCount(), TileDataAllocator::MinBlockLimit + 1);
    EXPECT_TRUE(TileDataAllocator::releaseOneBlock());
    EXPECT_EQ(TileDataAllocator::blockCount(), TileDataAllocator::MinBlockLimit);

    std::vector<uint8_t> expected(Bytes);
    for (int32_t i = 0; i < Tiles; ++i) {
        TilePinGuard pin(tiles[size_t(i)].get(), TileRead);
        std::memset(expected.data(), i + 1, Bytes);
        ASSERT_EQ(std::memcmp(tiles[size_t(i)]->data(), expected.data(), Bytes), 0) << "tile " << i;
    }
}
