#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDescriptor.h"

#include "datastorage/ScratchTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// Many threads pin, write, copy and read tiles of channels that share tiles, while the tile
// memory runs at its smallest block limit so that blocks are evicted and tiles restored all the
// time. Built and run under ThreadSanitizer; the content checks catch lost or mixed-up tiles.

using namespace Vemar::DataStorage;

namespace {

constexpr ChannelType Type = -4; // 32 tiles per block: few tiles fill the memory
constexpr int32_t TilesAcross = 40;
constexpr int32_t TilesDown = 32; // 1280 tiles of 32 KiB: 40 MiB against 32 MiB of blocks
constexpr int32_t Threads = 4;
constexpr int32_t Steps = 1600;
constexpr size_t TileBytes = 8 * 4096;

// The content of a tile: a fixed pattern with a 32-bit stamp and the page's number at the start
// of every 4096-byte page (one swap slot), checked in full on every read. Copied and compared
// whole, so the sanitizer's cost goes into the tile memory rather than into these loops.
const std::vector<uint8_t>& basePattern()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(TileBytes);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i * 7 + (i >> 9));
        return b;
    }();
    return bytes;
}

void stamp(void* data, uint32_t value)
{
    auto* bytes = static_cast<uint8_t*>(data);
    std::memcpy(bytes, basePattern().data(), TileBytes);
    for (uint32_t page = 0; page < TileBytes / 4096; ++page) {
        const uint32_t mark[2] = {value, page};
        std::memcpy(bytes + size_t(page) * 4096, mark, sizeof mark);
    }
}

bool hasStamp(const void* data, uint32_t value)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t page = 0; page < TileBytes / 4096; ++page) {
        const uint32_t mark[2] = {value, page};
        const uint8_t* at = bytes + size_t(page) * 4096;
        if (std::memcmp(at, mark, sizeof mark) != 0
            || std::memcmp(
                   at + sizeof mark, basePattern().data() + size_t(page) * 4096 + sizeof mark, 4096 - sizeof mark)
                != 0)
            return false;
    }
    return true;
}

uint32_t sourceStamp(int32_t tile)
{
    return uint32_t(tile) + 1;
}

// Starts all threads at once, so they meet on the same tiles.
class StartGate
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++waiting_ == Threads)
            opened_.notify_all();
        else
            opened_.wait(lock, [&] { return waiting_ >= Threads; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    int waiting_ = 0;
};

} // namespace

TEST(TileStress, PinEvictWriteAcrossThreadsKeepsEveryTile)
{
    ASSERT_TRUE(SwapFileInit());
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    DataChannel source(QSize(64 * TilesAcross, 64 * TilesDown), Type);
    const int32_t tiles = source.tileCount();
    for (int32_t t = 0; t < tiles; ++t) {
        TileWriteAccess writer(&source, uint32_t(t), 0);
        stamp(writer.data(), sourceStamp(t));
    }

    std::atomic<int> failures{0};
    StartGate gate;
    std::vector<std::thread> threads;
    for (int32_t id = 0; id < Threads; ++id) {
        threads.emplace_back([&, id] {
            DataChannel own(source); // shares every tile with the source and the other threads
            std::vector<uint32_t> expected(static_cast<size_t>(tiles));
            for (int32_t t = 0; t < tiles; ++t)
                expected[size_t(t)] = sourceStamp(t);
            std::mt19937 random(uint32_t(1234 + id));
            gate.wait();
            for (int32_t step = 0; step < Steps; ++step) {
                // Neighbouring threads favour the same tiles, so their pins and restores meet.
                const int32_t t = int32_t((random() % 64 + uint32_t(step) * 7) % uint32_t(tiles));
                switch (random() % 6) {
                case 0: {
                    TileReadAccess reader(&source, uint32_t(t));
                    if (!hasStamp(reader.data(), sourceStamp(t)))
                        ++failures;
                    break;
                }
                case 1: {
                    const uint32_t value = 100000u * uint32_t(id + 1) + uint32_t(step);
                    TileWriteAccess writer(&own, uint32_t(t), 0);
                    stamp(writer.data(), value);
                    expected[size_t(t)] = value;
                    break;
                }
                case 2: {
                    TileReadAccess reader(&own, uint32_t(t));
                    if (!hasStamp(reader.data(), expected[size_t(t)]))
                        ++failures;
                    break;
                }
                case 3: {
                    const DataRect box = source.tileRect(t);
                    own.copyRect(source, box, QPoint(box.left, box.top));
                    expected[size_t(t)] = sourceStamp(t);
                    if (own.tileDescriptor(t) != source.tileDescriptor(t))
                        ++failures;
                    break;
                }
                case 4: {
                    // A run of tiles pinned and given up together, as large writes do: the odd
                    // ones overwritten whole, every other one left to the uniform test.
                    constexpr int32_t Run = 8;
                    const int32_t first = std::min(t, tiles - Run);
                    const bool whole[Run] = {false, true, false, true, false, true, false, true};
                    TileWriteAccess writers[Run];
                    TileWriteAccess::startRun(&own, uint32_t(first), whole, Run, writers, 1);
                    for (int32_t i = 0; i < Run; ++i) {
                        const uint32_t value = 100000u * uint32_t(id + 1) + uint32_t(step) + uint32_t(i) * 10000000u;
                        stamp(writers[i].data(), value);
                        if (i % 2 == 0)
                            writers[i].markMixed();
                        expected[size_t(first + i)] = value;
                    }
                    TileWriteAccess::finishRun(writers, 1, Run);
                    break;
                }
                default: {
                    // Two readers of one tile at once, one of them a copy of the other.
                    TileReadAccess reader(&own, uint32_t(t));
                    TileReadAccess second(reader);
                    if (!hasStamp(second.data(), expected[size_t(t)]))
                        ++failures;
                    break;
                }
                }
            }
            for (int32_t t = 0; t < tiles; ++t) {
                TileReadAccess reader(&own, uint32_t(t));
                if (!hasStamp(reader.data(), expected[size_t(t)]))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(TileDataAllocator::evictionCount(), 0);
    EXPECT_LE(TileDataAllocator::blockCount(), TileDataAllocator::MinBlockLimit);
    for (int32_t t = 0; t < tiles; ++t) {
        TileReadAccess reader(&source, uint32_t(t));
        ASSERT_TRUE(hasStamp(reader.data(), sourceStamp(t))) << "source tile " << t;
    }
}

TEST(TileStress, ConcurrentPinsOfOnePagedOutTileRestoreItOnce)
{
    ASSERT_TRUE(SwapFileInit());
    DataChannel channel(QSize(64, 64), Type);
    {
        TileWriteAccess writer(&channel, 0, 0);
        stamp(writer.data(), 77);
    }
    for (int round = 0; round < 20; ++round) {
        TileDescriptor* tile = const_cast<TileDescriptor*>(channel.tileDescriptor(0));
        ASSERT_TRUE(TileDataAllocator::evictBlock(tile->block()));
        ASSERT_EQ(tile->block(), nullptr);
        StartGate gate;
        std::vector<const void*> seen(Threads);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        StartGate allPinned;
        for (int32_t id = 0; id < Threads; ++id) {
            threads.emplace_back([&, id] {
                gate.wait();
                TileReadAccess reader(&channel, 0);
                seen[size_t(id)] = reader.data();
                if (!hasStamp(reader.data(), 77))
                    ++failures;
                // Keep the pin until every thread has pinned, so all must see one slot.
                allPinned.wait();
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0);
        for (int32_t id = 1; id < Threads; ++id)
            EXPECT_EQ(seen[size_t(id)], seen[0]) << "round " << round;
        EXPECT_EQ(tile->readPins(), 0);
    }
}

// Pins take no lock shared by all pins, only the block's mutex: threads pin and read tiles while
// another keeps evicting whole blocks and removing them, and restores make new blocks on the
// removed blocks' headers. A pin must never touch a header that is gone, nor keep a slot its
// tile has left.
TEST(TileStress, PinsMeetBlocksRemovedAndMadeAgain)
{
    ASSERT_TRUE(SwapFileInit());
    TileDataAllocator::setBlockLimit(TileDataAllocator::MaxBlockLimit);
    DataChannel channel(QSize(64 * TilesAcross, 64 * TilesDown * 2), Type);
    const int32_t tiles = channel.tileCount();
    for (int32_t t = 0; t < tiles; ++t) {
        TileWriteAccess writer(&channel, uint32_t(t), 0);
        stamp(writer.data(), sourceStamp(t));
    }
    std::atomic<int> failures{0};
    std::atomic<bool> readersDone{false};
    std::atomic<int> removed{0};
    StartGate gate;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        gate.wait();
        while (!readersDone.load())
            if (TileDataAllocator::releaseOneBlock())
                ++removed;
    });
    for (int32_t id = 1; id < Threads; ++id) {
        threads.emplace_back([&, id] {
            std::mt19937 random(uint32_t(4321 + id));
            gate.wait();
            for (int32_t step = 0; step < Steps; ++step) {
                const int32_t t = int32_t(random() % uint32_t(tiles));
                TileReadAccess reader(&channel, uint32_t(t));
                if (!hasStamp(reader.data(), sourceStamp(t)))
                    ++failures;
            }
        });
    }
    for (size_t i = 1; i < threads.size(); ++i)
        threads[i].join();
    readersDone.store(true);
    threads[0].join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(removed.load(), 0);
    for (int32_t t = 0; t < tiles; ++t) {
        TileReadAccess reader(&channel, uint32_t(t));
        ASSERT_TRUE(hasStamp(reader.data(), sourceStamp(t))) << "tile " << t;
    }
}
