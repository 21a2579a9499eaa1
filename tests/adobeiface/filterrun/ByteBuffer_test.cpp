#include "adobeiface/filterrun/ByteBuffer.h"

#include "platform/PageMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

// The filter run's byte buffers: small ones from the heap, middle-sized ones in the arena's large
// pages, larger ones on whole large pages of their own; either way an ordinary vector of bytes.

using namespace Vemar::AdobeIFace::Stub;

namespace {

TEST(ByteBuffer, ALargeBufferStartsOnALargePage)
{
    const std::size_t large = Vemar::Platform::largePageBytes();
    if (large == 0)
        GTEST_SKIP() << "the system offers no large pages";
    ByteBuffer buffer(ByteBufferArena::MaxBytes + 12345, 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % large, 0u);
    EXPECT_EQ(buffer.front(), 7);
    EXPECT_EQ(buffer.back(), 7);
}

TEST(ByteBuffer, BuffersOfEitherKindCopySwapAndGrowAsVectors)
{
    ByteBuffer small(100, 1);
    ByteBuffer big(LargePageAllocator<uint8_t>::LargeBytes * 3, 2);
    ByteBuffer huge(ByteBufferArena::MaxBytes * 2, 4);
    small.swap(big);
    EXPECT_EQ(small.size(), LargePageAllocator<uint8_t>::LargeBytes * 3);
    EXPECT_EQ(big.size(), 100u);
    ByteBuffer copy = small;
    EXPECT_EQ(copy, small);
    // Growing past the small limit moves the bytes onto large pages, shrinking keeps them.
    big.resize(LargePageAllocator<uint8_t>::LargeBytes * 2, 3);
    EXPECT_EQ(big[99], 1);
    EXPECT_EQ(big[100], 3);
    EXPECT_EQ(big.back(), 3);
    big.resize(10);
    EXPECT_EQ(big[9], 1);
    ByteBuffer moved = std::move(copy);
    EXPECT_EQ(moved.back(), 2);
    // From the arena onto pages of its own and back.
    moved.resize(ByteBufferArena::MaxBytes * 3, 5);
    EXPECT_EQ(moved.front(), 2);
    EXPECT_EQ(moved.back(), 5);
    huge.swap(moved);
    huge.resize(LargePageAllocator<uint8_t>::LargeBytes);
    huge.shrink_to_fit();
    EXPECT_EQ(huge.front(), 2);
    EXPECT_EQ(moved.back(), 4);
}

} // namespace
