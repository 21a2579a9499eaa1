#include "adobeiface/filterrun/ByteBuffer.h"

#include "platform/PageMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

// The filter run's byte buffers: small ones from the heap, large ones on whole large pages of their
// own; either way an ordinary vector of bytes.

using namespace Vemar::AdobeIFace::Stub;

namespace {

TEST(ByteBuffer, ALargeBufferStartsOnALargePage)
{
    const std::size_t large = Vemar::Platform::largePageBytes();
    if (large == 0)
        GTEST_SKIP() << "the system offers no large pages";
    ByteBuffer buffer(LargePageAllocator<uint8_t>::LargeBytes + 12345, 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % large, 0u);
    EXPECT_EQ(buffer.front(), 7);
    EXPECT_EQ(buffer.back(), 7);
}

TEST(ByteBuffer, BuffersOfEitherKindCopySwapAndGrowAsVectors)
{
    ByteBuffer small(100, 1);
    ByteBuffer big(LargePageAllocator<uint8_t>::LargeBytes * 3, 2);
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
}

} // namespace
