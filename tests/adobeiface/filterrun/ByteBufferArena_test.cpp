#include "adobeiface/filterrun/ByteBufferArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// The arena of middle-sized byte buffers: buffers share pages without overlapping, holes are
// taken again, and pages whose buffers are gone go back to the system but for one.

using Vemar::AdobeIFace::Stub::ByteBufferArena;

namespace {

constexpr std::size_t kBand = 373248; // a 16-row band of a 7776-pixel RGB page

struct Taken
{
    uint8_t* p;
    std::size_t bytes;
};

TEST(ByteBufferArena, BuffersShareAPageWithoutOverlapping)
{
    ByteBufferArena arena;
    const std::size_t sizes[]
        = {kBand, kBand, ByteBufferArena::GranuleBytes, 1, 3 * ByteBufferArena::GranuleBytes + 5, kBand, 1492992};
    std::vector<Taken> taken;
    for (std::size_t bytes : sizes) {
        auto* p = static_cast<uint8_t*>(arena.take(bytes));
        ASSERT_NE(p, nullptr);
        std::memset(p, int(taken.size() + 1), bytes);
        taken.push_back({p, bytes});
    }
    // Under 3 MiB of buffers: one page holds them all.
    EXPECT_EQ(arena.pageCount(), 1u);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(taken[i].p) % ByteBufferArena::GranuleBytes, 0u);
        for (std::size_t at : {std::size_t(0), taken[i].bytes - 1})
            EXPECT_EQ(taken[i].p[at], uint8_t(i + 1)) << "buffer " << i << " was overwritten";
    }
    for (const Taken& t : taken)
        arena.give(t.p, t.bytes);
}

TEST(ByteBufferArena, AHoleIsTakenAgainAndEmptyPagesGoBackButOne)
{
    ByteBufferArena arena;
    std::vector<Taken> taken;
    for (int i = 0; i < 40; ++i)
        taken.push_back({static_cast<uint8_t*>(arena.take(kBand)), kBand});
    // 15 MiB of bands, 384 KiB each in whole granules (and a granule more with AddressSanitizer).
    EXPECT_GE(arena.pageCount(), 4u);
    EXPECT_LE(arena.pageCount(), 5u);

    uint8_t* hole = taken[7].p;
    arena.give(hole, kBand);
    EXPECT_EQ(arena.take(kBand), hole);

    for (const Taken& t : taken)
        arena.give(t.p, t.bytes);
    EXPECT_EQ(arena.pageCount(), 1u);
    // The page kept serves the next buffer.
    void* again = arena.take(ByteBufferArena::MaxBytes);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(arena.pageCount(), 1u);
    arena.give(again, ByteBufferArena::MaxBytes);
}

TEST(ByteBufferArena, EmptyPagesGoBackOnRequestPagesInUseStay)
{
    ByteBufferArena arena;
    std::vector<Taken> taken;
    for (int i = 0; i < 20; ++i)
        taken.push_back({static_cast<uint8_t*>(arena.take(kBand)), kBand});
    ASSERT_GE(arena.pageCount(), 2u);
    const Taken kept = taken.front();
    std::memset(kept.p, 7, kept.bytes);
    for (std::size_t i = 1; i < taken.size(); ++i)
        arena.give(taken[i].p, taken[i].bytes);
    EXPECT_EQ(arena.pageCount(), 2u) << "one empty page kept";
    arena.releaseEmptyPages();
    EXPECT_EQ(arena.pageCount(), 1u);
    EXPECT_EQ(kept.p[0], 7);
    EXPECT_EQ(kept.p[kept.bytes - 1], 7);
    arena.give(kept.p, kept.bytes);
    arena.releaseEmptyPages();
    EXPECT_EQ(arena.pageCount(), 0u);
    // A buffer after that takes a new page.
    void* again = arena.take(kBand);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(arena.pageCount(), 1u);
    arena.give(again, kBand);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ByteBufferArenaDeathTest, AWritePastABufferIsCaught)
{
    ByteBufferArena arena;
    auto* first = static_cast<uint8_t*>(arena.take(2 * ByteBufferArena::GranuleBytes));
    void* second = arena.take(kBand);
    ASSERT_NE(second, nullptr);
    EXPECT_DEATH(first[2 * ByteBufferArena::GranuleBytes] = 1, "AddressSanitizer");
    arena.give(second, kBand);
    EXPECT_DEATH(static_cast<uint8_t*>(second)[0] = 1, "AddressSanitizer");
    arena.give(first, 2 * ByteBufferArena::GranuleBytes);
}
#endif

TEST(ByteBufferArena, NothingAndTooMuchAreRefused)
{
    ByteBufferArena arena;
    EXPECT_EQ(arena.take(0), nullptr);
    EXPECT_EQ(arena.take(ByteBufferArena::MaxBytes + 1), nullptr);
    EXPECT_EQ(arena.pageCount(), 0u);
}

} // namespace
