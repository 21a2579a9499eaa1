#include "platform/PageMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace Vemar::Platform;

namespace {

constexpr std::size_t SmallPage = 4096;

bool allBytes(const uint8_t* start, std::size_t bytes, uint8_t value)
{
    return std::all_of(start, start + bytes, [value](uint8_t b) { return b == value; });
}

// Whether the system's description of the mapping that holds address lets it take large pages
// (the "THPeligible" line of /proc/self/smaps).
bool mayTakeLargePages(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0)
            return line.find('1') != std::string::npos;
    }
    return false;
}

TEST(PageMemory, LargePagesAreAPowerOfTwoOrNone)
{
    const std::size_t large = largePageBytes();
    if (large != 0) {
        EXPECT_EQ(large & (large - 1), 0u);
        EXPECT_GT(large, SmallPage);
    }
}

// Regions of several sizes, one not a multiple of the large page: each is aligned, zero-filled
// and writable whole, and where the system offers large pages on request, it asks for them.
TEST(PageMemory, RegionsAreAlignedZeroedAndAskForLargePages)
{
    const std::size_t large = std::max(largePageBytes(), SmallPage);
    for (const std::size_t bytes : {SmallPage, std::size_t(64) << 20, 3 * large + 5 * SmallPage}) {
        auto* region = static_cast<uint8_t*>(mapPages(bytes));
        ASSERT_NE(region, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % large, 0u) << bytes;
        EXPECT_TRUE(allBytes(region, bytes, 0)) << bytes;
        std::memset(region, 0x5A, bytes);
        EXPECT_TRUE(allBytes(region, bytes, 0x5A)) << bytes;
        if (largePageBytes() != 0 && bytes >= largePageBytes()) {
            EXPECT_TRUE(mayTakeLargePages(region)) << bytes;
        }
        unmapPages(region, bytes);
    }
}

// A region of so many large pages (small ones where there are none), given back at the end.
struct LargePages
{
    explicit LargePages(std::size_t count)
        : large(std::max(largePageBytes(), SmallPage))
        , bytes(count * large)
        , region(static_cast<uint8_t*>(mapPages(bytes)))
    { }
    ~LargePages() { unmapPages(region, bytes); }
    LargePages(const LargePages&) = delete;
    LargePages& operator=(const LargePages&) = delete;

    const std::size_t large;
    const std::size_t bytes;
    uint8_t* const region;
};

// A discarded range that starts and ends inside large pages reads as zeros again, and so do
// only its bytes: the pages on either side keep theirs.
TEST(PageMemory, DiscardedPagesReadAsZerosAndOnlyThey)
{
    const LargePages pages(4);
    const std::size_t large = pages.large;
    const std::size_t bytes = pages.bytes;
    uint8_t* region = pages.region;
    ASSERT_NE(region, nullptr);
    std::memset(region, 0xC3, bytes);
    const std::size_t from = large / 2 / SmallPage * SmallPage + SmallPage;
    const std::size_t length = 2 * large;
    discardPages(region + from, length);
    EXPECT_TRUE(allBytes(region, from, 0xC3));
    EXPECT_TRUE(allBytes(region + from, length, 0));
    EXPECT_TRUE(allBytes(region + from + length, bytes - from - length, 0xC3));
    // The range stays usable.
    std::memset(region + from, 0x3C, length);
    EXPECT_TRUE(allBytes(region + from, length, 0x3C));
}

// Populating makes pages present as a write would, but writes nothing: bytes already written keep
// their values, untouched pages still read as zeros, and the range stays writable.
TEST(PageMemory, PopulatedPagesKeepWhatTheyHold)
{
    const LargePages pages(3);
    ASSERT_NE(pages.region, nullptr);
    // The first large page written, the others untouched.
    uint8_t* const untouched = pages.region + pages.large;
    const std::size_t rest = pages.bytes - pages.large;
    std::memset(pages.region, 0x6B, pages.large);
    if (!populatePages(pages.region, pages.bytes))
        GTEST_SKIP() << "this system cannot populate pages";
    EXPECT_TRUE(allBytes(pages.region, pages.large, 0x6B));
    EXPECT_TRUE(allBytes(untouched, rest, 0));
    std::memset(untouched, 0x2D, rest);
    EXPECT_TRUE(allBytes(untouched, rest, 0x2D));
}

// Touching makes pages present as populating does: bytes already written keep their values,
// untouched pages still read as zeros.
TEST(PageMemory, TouchedPagesKeepWhatTheyHold)
{
    const LargePages pages(3);
    ASSERT_NE(pages.region, nullptr);
    std::memset(pages.region, 0x6B, pages.large + 5);
    EXPECT_TRUE(touchPages(pages.region, pages.bytes));
    EXPECT_TRUE(allBytes(pages.region, pages.large + 5, 0x6B));
    EXPECT_TRUE(allBytes(pages.region + pages.large + 5, pages.bytes - pages.large - 5, 0));
}

// Helpers touch memory that another thread may already be writing (a tile block cut right after
// the helper looked): not one byte written meanwhile is lost.
TEST(PageMemory, TouchingBesideAWriterLosesNoneOfItsBytes)
{
    const LargePages pages(4);
    ASSERT_NE(pages.region, nullptr);
    for (uint8_t round = 1; round <= 3; ++round) {
        std::atomic<bool> go{false};
        std::thread writer([&] {
            while (!go.load())
                std::this_thread::yield();
            // Small steps, so the writes meet the populating all along the region.
            for (std::size_t at = 0; at < pages.bytes; at += 64)
                std::memset(pages.region + at, round, 64);
        });
        go.store(true);
        for (int pass = 0; pass < 8; ++pass)
            touchPages(pages.region, pages.bytes);
        writer.join();
        EXPECT_TRUE(allBytes(pages.region, pages.bytes, round)) << "round " << int(round);
    }
}

// Buffers of sizes on and off page borders: zeroed, writable whole, owned by one region at a
// time. Regions given back and made again (often at the same addresses) are writable whole too.
TEST(PageMemory, PageRegionsHoldTheirBytesAndMoveWhole)
{
    for (const std::size_t bytes :
        {std::size_t(1), SmallPage - 1, SmallPage, SmallPage + 1, std::size_t(512) << 10, (std::size_t(5) << 20) / 2}) {
        PageRegion region(bytes);
        ASSERT_NE(region.data(), nullptr) << bytes;
        EXPECT_EQ(region.size(), bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(region.data()) % SmallPage, 0u);
        EXPECT_TRUE(allBytes(region.data(), bytes, 0)) << bytes;
        std::memset(region.data(), 0x77, bytes);
        uint8_t* const data = region.data();
        PageRegion moved(std::move(region));
        EXPECT_EQ(region.data(), nullptr);
        EXPECT_EQ(region.size(), 0u);
        EXPECT_EQ(moved.data(), data);
        EXPECT_TRUE(allBytes(moved.data(), bytes, 0x77)) << bytes;
        PageRegion assigned(SmallPage);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), data);
        EXPECT_EQ(assigned.size(), bytes);
    }
    const PageRegion empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// A write past the bytes asked for is caught, whether it lands in the last page or in the guard.
TEST(PageMemoryDeathTest, WritesPastAPageRegionAreCaught)
{
    for (const std::size_t bytes : {SmallPage - 3, SmallPage}) {
        EXPECT_DEATH(
            {
                PageRegion region(bytes);
                region.data()[bytes] = 1;
            },
            "use-after-poison")
            << bytes;
    }
}
#endif

} // namespace
