#include "kernels/PlainCopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// Source and target in one buffer, the target `distance` bytes past a page of the source modulo
// 4 KiB: the placements the library's copy is slow for go in pieces, whose ends (a piece shorter
// than the others, a length that is no whole number of pieces) must meet exactly. The same bytes
// as memcpy, and nothing written before or after them.
TEST(PlainCopy, CopiesWhatMemcpyCopiesAndNothingElseAtEveryDistance)
{
    constexpr std::size_t Guard = 80;
    for (const std::size_t bytes : {std::size_t(0), std::size_t(1), std::size_t(2048), std::size_t(2049),
             std::size_t(4096), std::size_t(5003), std::size_t(65536 + 17)}) {
        for (const std::size_t distance : {0, 1, 17, 31, 63, 64, 100, 4095}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, target " << distance << " past the source");
            const std::size_t apart = (bytes + Guard + 4095) / 4096 * 4096 + distance;
            std::vector<uint8_t> buffer(apart + bytes + 2 * Guard);
            for (std::size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = uint8_t((i * 2654435761u) >> 11);
            std::vector<uint8_t> expected = buffer;
            uint8_t* from = buffer.data() + Guard;
            if (bytes > 0)
                std::memcpy(expected.data() + Guard + apart, from, bytes);
            CopyPlain(from + apart, from, bytes);
            EXPECT_EQ(buffer, expected);
        }
    }
}

} // namespace
