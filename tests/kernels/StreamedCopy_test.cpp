#include "kernels/StreamedCopy.h"

#include "kernels/PixelInterleave.h"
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

// Rows of whole lines on lines, from rows of any alignment and pitch: each row where memcpy puts
// it, the bytes between the target's rows untouched. Rows that are not whole lines on lines, and
// any rows with SIMD code switched off, are refused with nothing written.
TEST(StreamedCopy, LineRowsAreCopiedWholeOrRefusedUntouched)
{
    const struct
    {
        std::size_t bytes;
        int64_t toStride, toOffset, fromStride, fromOffset;
        bool taken;
    } cases[] = {
        {64, 64, 0, 64, 0, true}, // the rows of a tile of 8-bit elements, back to back
        {512, 512, 0, 65536 + 3, 5, true}, // a tile of 8-byte elements from a wide, odd buffer
        {128, 192, 64, 130, 1, true}, // rows apart in the target
        {64, 64, 16, 64, 0, false}, // off a line
        {96, 128, 0, 96, 0, false}, // not whole lines
        {64, 80, 0, 64, 0, false}, // rows apart by part of a line
    };
    constexpr int32_t Rows = 9;
    const int simd = sse2Available();
    for (const int allowed : {simd, 0}) {
        setSse2Available(allowed);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                << c.bytes << " bytes, target +" << c.toOffset << " pitch " << c.toStride << ", source +"
                << c.fromOffset << " pitch " << c.fromStride << (allowed > 0 ? "" : ", SIMD off"));
            std::vector<uint8_t> from(std::size_t(c.fromOffset + c.fromStride * Rows));
            for (std::size_t i = 0; i < from.size(); ++i)
                from[i] = uint8_t((i * 2654435761u) >> 13);
            // 64-byte aligned storage, with a line of guard before and after.
            std::vector<uint8_t> storage(std::size_t(c.toOffset + c.toStride * Rows) + 3 * 64, 0xA5);
            uint8_t* const lines
                = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 64 + 63) & ~uintptr_t(63));
            const std::vector<uint8_t> before = storage;
            const bool taken = CopyLineRowsStreamed(
                lines + c.toOffset, c.toStride, from.data() + c.fromOffset, c.fromStride, Rows, c.bytes);
            StreamFence();
            EXPECT_EQ(taken, c.taken && allowed > 0);
            std::vector<uint8_t> expected = before;
            const std::size_t at = std::size_t(lines - storage.data()) + std::size_t(c.toOffset);
            for (int32_t y = 0; taken && y < Rows; ++y)
                std::memcpy(expected.data() + at + std::size_t(y * c.toStride),
                    from.data() + c.fromOffset + y * c.fromStride, c.bytes);
            EXPECT_EQ(storage, expected);
        }
    }
    setSse2Available(simd);
}

} // namespace
