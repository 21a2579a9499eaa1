#include "kernels/StreamedCopy.h"

#include "kernels/SimdSwitch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// Every size and placement a chunk of the exchange takes (a 1 MiB chunk 28 bytes into the mapping,
// from a buffer half a page in), short copies that stay in the cache, and ends that are not whole
// 16- or 64-byte steps: the same bytes as memcpy, and nothing written before or after them, with
// the streaming twin and with SIMD code switched off.
TEST(StreamedCopy, CopiesWhatMemcpyCopiesAndNothingElse)
{
    const struct
    {
        std::size_t bytes, toOffset, fromOffset;
    } cases[] = {
        {0, 0, 0},
        {1, 3, 0},
        {4095, 0, 0},
        {4096, 0, 0},
        {4096, 1, 7},
        {4097, 15, 2048},
        {5000 + 63, 28, 2048},
        {0xFFF70, 28, 2048},
        {0xFFF70 - 5, 16, 16},
        {65536 + 17, 9, 31},
    };
    constexpr std::size_t Guard = 80;
    const int simd = sse2Available();
    for (const int allowed : {simd, 0}) {
        setSse2Available(allowed);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.bytes << " bytes to +" << c.toOffset << " from +" << c.fromOffset
                                            << (allowed > 0 ? "" : ", SIMD off"));
            std::vector<uint8_t> from(c.fromOffset + c.bytes);
            for (std::size_t i = 0; i < from.size(); ++i)
                from[i] = uint8_t((i * 2654435761u) >> 11);
            std::vector<uint8_t> to(Guard + c.toOffset + c.bytes + Guard, 0xA5);
            CopyStreamed(to.data() + Guard + c.toOffset, from.data() + c.fromOffset, c.bytes);
            std::vector<uint8_t> expected(to.size(), 0xA5);
            if (c.bytes > 0)
                std::memcpy(expected.data() + Guard + c.toOffset, from.data() + c.fromOffset, c.bytes);
            EXPECT_EQ(to, expected);
        }
    }
    setSse2Available(simd);
}

} // namespace
