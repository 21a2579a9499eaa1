#include "kernels/PixelInterleave.h"
#include "kernels/SimdSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// The SSE2 interleavers (and the AVX2 deinterleaver of 3-byte pixels, where the processor has AVX2)
// against their scalar references, bit for bit, for every length from 0 to four 16-pixel steps and
// more, at odd offsets, with sentinel bytes around every output.

using namespace Vemar::DataStorage;

namespace {

constexpr uint8_t Sentinel = 0xC3;
constexpr int32_t Guard = 24;

std::vector<uint8_t> plane(int32_t n, int32_t seed)
{
    std::vector<uint8_t> p(size_t(n) + 3);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i * 37 + size_t(seed) * 101 + (i >> 3));
    return p;
}

TEST(PixelInterleave, InterleaveMatchesScalarForEveryLengthAndOffset)
{
    for (int32_t channels : {3, 4}) {
        for (int32_t n = 0; n <= 80; ++n) {
            // Offset 8 makes the destination 16-byte aligned: with `streaming`, the streaming
            // stores.
            for (const auto& [offset, streaming] : {std::pair(0, false), std::pair(1, true), std::pair(3, false),
                     std::pair(8, false), std::pair(8, true)}) {
                std::vector<std::vector<uint8_t>> planes;
                for (int32_t k = 0; k < 4; ++k)
                    planes.push_back(plane(n, k + offset));
                const uint8_t* p[4];
                for (int32_t k = 0; k < 4; ++k)
                    p[k] = planes[size_t(k)].data() + (offset % 3);
                std::vector<uint8_t> scalar(size_t(n * channels + 2 * Guard), Sentinel);
                std::vector<uint8_t> simd = scalar;
                ASSERT_EQ(offset == 8, (reinterpret_cast<uintptr_t>(simd.data() + Guard + offset) & 15) == 0);
                if (channels == 3) {
                    InterleaveBytes3Scalar(scalar.data() + Guard + offset, p[0], p[1], p[2], n);
                    InterleaveBytes3Sse2(simd.data() + Guard + offset, p[0], p[1], p[2], n, streaming);
                } else {
                    InterleaveBytes4Scalar(scalar.data() + Guard + offset, p[0], p[1], p[2], p[3], n);
                    InterleaveBytes4Sse2(simd.data() + Guard + offset, p[0], p[1], p[2], p[3], n, streaming);
                }
                StreamFence();
                ASSERT_EQ(scalar, simd) << channels << " channels, " << n << " pixels, offset " << offset
                                        << (streaming ? ", streaming" : "");
                if (channels == 3 && avx2Available()) {
                    std::vector<uint8_t> wide(scalar.size(), Sentinel);
                    InterleaveBytes3Avx2(wide.data() + Guard + offset, p[0], p[1], p[2], n, streaming);
                    StreamFence();
                    ASSERT_EQ(scalar, wide)
                        << "AVX2, " << n << " pixels, offset " << offset << (streaming ? ", streaming" : "");
                }
                for (int32_t i = 0; i < n * channels; ++i)
                    ASSERT_EQ(scalar[size_t(Guard + offset + i)], p[i % channels][i / channels]);
                for (int32_t i = 0; i < Guard + offset; ++i)
                    ASSERT_EQ(scalar[size_t(i)], Sentinel);
                for (size_t i = size_t(Guard + offset + n * channels); i < scalar.size(); ++i)
                    ASSERT_EQ(scalar[i], Sentinel);
            }
        }
    }
}

TEST(PixelInterleave, DeinterleaveMatchesScalarForEveryLengthAndOffset)
{
    for (int32_t channels : {3, 4}) {
        for (int32_t n = 0; n <= 80; ++n) {
            for (int32_t offset : {0, 1, 5}) {
                // The source ends exactly after its n pixels, so an over-read would be caught by
                // the address sanitizer.
                std::vector<uint8_t> source = plane(n * channels + offset, 7);
                source.resize(size_t(n * channels + offset));
                const uint8_t* src = source.data() + offset;
                std::vector<std::vector<uint8_t>> scalar(4, std::vector<uint8_t>(size_t(n + 2 * Guard), Sentinel));
                std::vector<std::vector<uint8_t>> simd = scalar;
                auto at = [&](std::vector<std::vector<uint8_t>>& planes, int32_t k) {
                    return planes[size_t(k)].data() + Guard;
                };
                if (channels == 3) {
                    DeinterleaveBytes3Scalar(at(scalar, 0), at(scalar, 1), at(scalar, 2), src, n);
                    DeinterleaveBytes3Sse2(at(simd, 0), at(simd, 1), at(simd, 2), src, n);
                } else {
                    DeinterleaveBytes4Scalar(at(scalar, 0), at(scalar, 1), at(scalar, 2), at(scalar, 3), src, n);
                    DeinterleaveBytes4Sse2(at(simd, 0), at(simd, 1), at(simd, 2), at(simd, 3), src, n);
                }
                ASSERT_EQ(scalar, simd) << channels << " channels, " << n << " pixels, offset " << offset;
                if (channels == 3 && avx2Available()) {
                    std::vector<std::vector<uint8_t>> wide(4, std::vector<uint8_t>(size_t(n + 2 * Guard), Sentinel));
                    DeinterleaveBytes3Avx2(at(wide, 0), at(wide, 1), at(wide, 2), src, n);
                    ASSERT_EQ(scalar, wide) << "AVX2, " << n << " pixels, offset " << offset;
                }
                for (int32_t k = 0; k < channels; ++k) {
                    for (int32_t i = 0; i < n; ++i)
                        ASSERT_EQ(at(scalar, k)[i], src[i * channels + k]);
                    ASSERT_EQ(scalar[size_t(k)][size_t(Guard - 1)], Sentinel);
                    ASSERT_EQ(scalar[size_t(k)][size_t(Guard + n)], Sentinel);
                }
            }
        }
    }
}

TEST(PixelInterleave, EveryByteValueInEveryPositionRoundTrips)
{
    // Each plane runs through all 256 values, shifted against the others, so every value meets
    // every lane position of the SIMD shuffles; the rows start at odd offsets.
    for (int32_t channels : {3, 4}) {
        constexpr int32_t N = 256 + 48 + 5;
        std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(N + 1));
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t i = 0; i <= N; ++i)
                planes[size_t(k)][size_t(i)] = uint8_t(i * (2 * k + 1) + 37 * k);
        const uint8_t* p[4];
        for (int32_t k = 0; k < 4; ++k)
            p[k] = planes[size_t(k)].data() + 1;
        std::vector<uint8_t> scalar(size_t(N * channels + 2 * Guard), Sentinel);
        std::vector<uint8_t> simd = scalar;
        uint8_t* s = scalar.data() + Guard + 1;
        uint8_t* d = simd.data() + Guard + 1;
        if (channels == 3) {
            InterleaveBytes3Scalar(s, p[0], p[1], p[2], N);
            InterleaveBytes3Sse2(d, p[0], p[1], p[2], N);
            if (avx2Available()) {
                std::vector<uint8_t> wide(scalar.size(), Sentinel);
                InterleaveBytes3Avx2(wide.data() + Guard + 1, p[0], p[1], p[2], N);
                ASSERT_EQ(scalar, wide) << "AVX2";
            }
        } else {
            InterleaveBytes4Scalar(s, p[0], p[1], p[2], p[3], N);
            InterleaveBytes4Sse2(d, p[0], p[1], p[2], p[3], N);
        }
        ASSERT_EQ(scalar, simd) << channels << " channels";
        // The SSE2 twin, then (3-byte pixels, where the processor has it) the AVX2 twin.
        for (int32_t twin = 0; twin < (channels == 3 && avx2Available() ? 2 : 1); ++twin) {
            std::vector<std::vector<uint8_t>> back(4, std::vector<uint8_t>(N + 2 * Guard, Sentinel));
            uint8_t* q[4];
            for (int32_t k = 0; k < 4; ++k)
                q[k] = back[size_t(k)].data() + Guard;
            if (channels == 4)
                DeinterleaveBytes4Sse2(q[0], q[1], q[2], q[3], d, N);
            else if (twin == 0)
                DeinterleaveBytes3Sse2(q[0], q[1], q[2], d, N);
            else
                DeinterleaveBytes3Avx2(q[0], q[1], q[2], d, N);
            for (int32_t k = 0; k < channels; ++k) {
                for (int32_t i = 0; i < N; ++i)
                    ASSERT_EQ(q[k][i], p[k][i])
                        << channels << " channels, twin " << twin << ", plane " << k << " at " << i;
                ASSERT_EQ(back[size_t(k)][Guard - 1], Sentinel);
                ASSERT_EQ(back[size_t(k)][size_t(Guard + N)], Sentinel);
            }
        }
    }
}

TEST(PixelInterleave, StreamedDeinterleaveMatchesScalar)
{
    // Rows of whole 64-byte lines go past the cache; any other row takes the cached stores. Both
    // give the scalar result.
    constexpr size_t Row = 256;
    for (int32_t channels : {3, 4}) {
        for (int32_t n : {64, 128, 192, 80, 16}) {
            for (size_t misalign : {size_t(0), size_t(16)}) {
                const std::vector<uint8_t> source = plane(n * channels, 11);
                std::vector<uint8_t> scalar(4 * Row + 64, Sentinel);
                std::vector<uint8_t> simd = scalar;
                auto rows = [&](std::vector<uint8_t>& bytes, int32_t k) {
                    auto base = reinterpret_cast<uintptr_t>(bytes.data());
                    return bytes.data() + ((64 - base % 64) % 64) + misalign + size_t(k) * Row;
                };
                if (channels == 3) {
                    DeinterleaveBytes3Scalar(rows(scalar, 0), rows(scalar, 1), rows(scalar, 2), source.data(), n);
                    DeinterleaveBytes3Sse2(rows(simd, 0), rows(simd, 1), rows(simd, 2), source.data(), n, true);
                } else {
                    DeinterleaveBytes4Scalar(
                        rows(scalar, 0), rows(scalar, 1), rows(scalar, 2), rows(scalar, 3), source.data(), n);
                    DeinterleaveBytes4Sse2(
                        rows(simd, 0), rows(simd, 1), rows(simd, 2), rows(simd, 3), source.data(), n, true);
                }
                StreamFence();
                ASSERT_EQ(scalar, simd) << channels << " channels, " << n << " pixels, misaligned by " << misalign;
                if (channels == 3 && avx2Available()) {
                    std::vector<uint8_t> wide(4 * Row + 64, Sentinel);
                    DeinterleaveBytes3Avx2(rows(wide, 0), rows(wide, 1), rows(wide, 2), source.data(), n, true);
                    StreamFence();
                    // The same places in a buffer of its own (its own alignment to 64 bytes).
                    for (int32_t k = 0; k < 3; ++k)
                        ASSERT_TRUE(std::equal(rows(wide, k), rows(wide, k) + n, rows(scalar, k)))
                            << "AVX2, " << n << " pixels, misaligned by " << misalign;
                }
            }
        }
    }
}

// check(name, run) for the twin the plain name picks, for the AVX2 twin where the processor has it,
// and for the plain name once SIMD code may not run.
template <typename Check, typename Chosen, typename Avx2>
void checkEveryTwin(Check&& check, Chosen&& chosen, Avx2&& avx2)
{
    check("chosen twin", chosen);
    if (avx2Available())
        check("AVX2", avx2);
    const int simd = sse2Available();
    setSse2Available(0);
    check("scalar only", chosen);
    setSse2Available(simd);
}

TEST(PixelInterleave, DeinterleaveOfRowsMatchesTheScalarRowByRow)
{
    // A block of rows in one call: rows of a 64-pixel tile (64-byte lines, streamed), short rows
    // whose last step is partial, rows wider than the planes' pitch would allow none of. The
    // bytes between rows stay as they were, and each twin gives the scalar rows.
    struct Block
    {
        int32_t n, rows;
        int64_t planePitch, sourceGap;
        bool streaming;
    };
    const Block blocks[] = {
        {64, 64, 64, 0, true},
        {64, 7, 64, 41, true},
        {64, 5, 128, 3, false},
        {33, 9, 64, 0, true},
        {80, 3, 96, 5, true},
        {1, 4, 64, 2, false},
        {0, 3, 64, 0, true},
        {31, 0, 64, 0, false},
    };
    for (const Block& b : blocks) {
        const int64_t srcPitch = 3 * int64_t(b.n) + b.sourceGap;
        std::vector<uint8_t> source = plane(int32_t(srcPitch * b.rows), 19);
        // Ends right after the last row's pixels: an over-read shows under the address sanitizer.
        source.resize(size_t(std::max<int64_t>(0, srcPitch * (b.rows - 1) + 3 * b.n)));
        const int64_t planeBytes = b.planePitch * std::max(b.rows, 1) + 64;
        auto fresh = [&] { return std::vector<uint8_t>(size_t(3 * planeBytes + 64), Sentinel); };
        auto planeAt = [&](std::vector<uint8_t>& bytes, int32_t k) {
            const auto base = reinterpret_cast<uintptr_t>(bytes.data());
            return bytes.data() + (64 - base % 64) % 64 + size_t(k) * size_t(planeBytes);
        };
        std::vector<uint8_t> scalar = fresh();
        for (int32_t r = 0; r < b.rows; ++r)
            DeinterleaveBytes3Scalar(planeAt(scalar, 0) + r * b.planePitch, planeAt(scalar, 1) + r * b.planePitch,
                planeAt(scalar, 2) + r * b.planePitch, source.data() + r * srcPitch, b.n);
        auto check = [&](const char* twin, auto&& run) {
            std::vector<uint8_t> out = fresh();
            run(planeAt(out, 0), planeAt(out, 1), planeAt(out, 2));
            StreamFence();
            for (int32_t k = 0; k < 3; ++k)
                ASSERT_TRUE(std::equal(planeAt(out, k), planeAt(out, k) + planeBytes, planeAt(scalar, k)))
                    << twin << ", " << b.n << " pixels, " << b.rows << " rows, plane pitch " << b.planePitch;
        };
        checkEveryTwin(
            check,
            [&](uint8_t* p0, uint8_t* p1, uint8_t* p2) {
                DeinterleaveBytes3Rows(p0, p1, p2, b.planePitch, source.data(), srcPitch, b.n, b.rows, b.streaming);
            },
            [&](uint8_t* p0, uint8_t* p1, uint8_t* p2) {
                DeinterleaveBytes3RowsAvx2(p0, p1, p2, b.planePitch, source.data(), srcPitch, b.n, b.rows, b.streaming);
            });
        for (int32_t r = 0; r < b.rows; ++r)
            for (int32_t i = 0; i < b.n; ++i)
                ASSERT_EQ(planeAt(scalar, 1)[r * b.planePitch + i], source[size_t(r * srcPitch + 3 * i + 1)]);
    }
}

TEST(PixelInterleave, InterleaveOfRowsMatchesTheScalarRowByRow)
{
    // The other way: planes of a tile (pitch 64) or wider into buffer rows of any pitch, aligned
    // (streamed) or not, with partial last steps. The bytes between the rows stay as they were.
    struct Block
    {
        int32_t n, rows;
        int64_t planePitch, dstGap;
        size_t misalign;
        bool streaming;
    };
    const Block blocks[] = {
        {64, 64, 64, 0, 0, true},
        // A tile's rows in a level-wide buffer, and misaligned, through the cache.
        {64, 64, 64, 3 * 8192 - 192, 0, false},
        {64, 64, 64, 7, 5, false},
        {64, 7, 64, 16, 0, true},
        {64, 5, 96, 5, 3, true},
        {33, 9, 64, 1, 0, false},
        {80, 3, 80, 0, 16, true},
        {1, 4, 64, 2, 1, true},
        {0, 3, 64, 0, 0, true},
        {31, 0, 64, 0, 0, false},
    };
    for (const Block& b : blocks) {
        const int64_t dstPitch = 3 * int64_t(b.n) + b.dstGap;
        std::vector<std::vector<uint8_t>> planes;
        for (int32_t k = 0; k < 3; ++k) {
            planes.push_back(plane(int32_t(b.planePitch * b.rows), 23 + k));
            // Each plane ends right after its last row's n bytes.
            planes.back().resize(size_t(std::max<int64_t>(0, b.planePitch * (b.rows - 1) + b.n)));
        }
        const size_t bytes = size_t(dstPitch * b.rows) + 64 + b.misalign;
        auto fresh = [&] { return std::vector<uint8_t>(bytes + 64, Sentinel); };
        auto at = [&](std::vector<uint8_t>& out) {
            const auto base = reinterpret_cast<uintptr_t>(out.data());
            return out.data() + (64 - base % 64) % 64 + b.misalign;
        };
        std::vector<uint8_t> scalar = fresh();
        for (int32_t r = 0; r < b.rows; ++r)
            InterleaveBytes3Scalar(at(scalar) + r * dstPitch, planes[0].data() + r * b.planePitch,
                planes[1].data() + r * b.planePitch, planes[2].data() + r * b.planePitch, b.n);
        auto check = [&](const char* twin, auto&& run) {
            std::vector<uint8_t> out = fresh();
            run(at(out));
            StreamFence();
            ASSERT_TRUE(std::equal(at(out), at(out) + (bytes - 64 - b.misalign), at(scalar)))
                << twin << ", " << b.n << " pixels, " << b.rows << " rows, buffer pitch " << dstPitch;
        };
        checkEveryTwin(
            check,
            [&](uint8_t* dst) {
                InterleaveBytes3Rows(dst, dstPitch, planes[0].data(), planes[1].data(), planes[2].data(), b.planePitch,
                    b.n, b.rows, b.streaming);
            },
            [&](uint8_t* dst) {
                InterleaveBytes3RowsAvx2(dst, dstPitch, planes[0].data(), planes[1].data(), planes[2].data(),
                    b.planePitch, b.n, b.rows, b.streaming);
            });
        for (int32_t r = 0; r < b.rows; ++r)
            for (int32_t i = 0; i < b.n; ++i)
                ASSERT_EQ(at(scalar)[r * dstPitch + 3 * i + 2], planes[2][size_t(r * b.planePitch + i)]);
    }
}

TEST(PixelInterleave, InterleaveOfRowsMatchesTheScalarAtEveryLengthAndAlignment)
{
    // Rows through the cache a page or more apart ask for the lines of rows further down before
    // they write them, and for the planes' lines further down still; the rows written and the
    // bytes around and between them must be the scalar's whatever the row's length, the rows'
    // distance and the destination's alignment, with fewer rows than the distances asked ahead,
    // more than one of them and more than both.
    for (const auto& [rows, gap] : {std::pair(3, int64_t(7)), std::pair(13, int64_t(7)), std::pair(3, int64_t(4096)),
             std::pair(13, int64_t(4099)), std::pair(21, int64_t(4099))}) {
        for (int32_t n = 0; n <= 100; ++n) {
            std::vector<std::vector<uint8_t>> planes;
            for (int32_t k = 0; k < 3; ++k) {
                planes.push_back(plane(n * rows, 5 + k));
                planes.back().resize(size_t(n) * size_t(rows));
            }
            const int64_t dstPitch = 3 * int64_t(n) + gap;
            const size_t bytes = size_t(dstPitch * rows) + 2 * Guard + 128;
            for (size_t misalign = 0; misalign < 32; ++misalign) {
                auto at = [&](std::vector<uint8_t>& out) {
                    const auto base = reinterpret_cast<uintptr_t>(out.data() + Guard);
                    return out.data() + Guard + (64 - base % 64) % 64 + misalign;
                };
                std::vector<uint8_t> scalar(bytes, Sentinel);
                for (int32_t r = 0; r < rows; ++r)
                    InterleaveBytes3Scalar(at(scalar) + r * dstPitch, planes[0].data() + r * n,
                        planes[1].data() + r * n, planes[2].data() + r * n, n);
                for (const bool streaming : {false, true}) {
                    auto check = [&](const char* twin, auto&& run) {
                        std::vector<uint8_t> out(bytes, Sentinel);
                        run(at(out));
                        StreamFence();
                        const auto span = size_t(dstPitch * rows + 2 * Guard);
                        ASSERT_TRUE(std::equal(at(out) - Guard, at(out) - Guard + span, at(scalar) - Guard))
                            << twin << ", " << n << " pixels, " << rows << " rows, misaligned by " << misalign
                            << (streaming ? ", streaming" : "");
                    };
                    checkEveryTwin(
                        check,
                        [&](uint8_t* dst) {
                            InterleaveBytes3Rows(dst, dstPitch, planes[0].data(), planes[1].data(), planes[2].data(), n,
                                n, rows, streaming);
                        },
                        [&](uint8_t* dst) {
                            InterleaveBytes3RowsAvx2(dst, dstPitch, planes[0].data(), planes[1].data(),
                                planes[2].data(), n, n, rows, streaming);
                        });
                }
            }
        }
    }
}

} // namespace
