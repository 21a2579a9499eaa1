#pragma once

// Images larger than the memory their pixels would take flat, of one value: 8-bit gray PNGs of
// zeros made and checked a row at a time, and the run of the demo over one while its peak resident
// size is looked at. For the tests of the demo's large images, each a program of its own.

#include "demo/DemoInMemoryGroup.h"
#include "demo/DemoRun.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace Vemar::Testing::DemoImages {

// The Adam7 passes: first column and row, and the steps between them.
struct Pass
{
    int x, y, dx, dy;
};
inline constexpr Pass kAdam7[]
    = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

inline std::string bigEndian32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A zlib stream made piece by piece.
class Deflated
{
public:
    Deflated() { deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE); }
    ~Deflated() { deflateEnd(&z_); }
    Deflated(const Deflated&) = delete;
    Deflated& operator=(const Deflated&) = delete;

    void put(const std::vector<unsigned char>& bytes) { run(bytes.data(), bytes.size(), Z_NO_FLUSH); }
    std::string finish()
    {
        run(nullptr, 0, Z_FINISH);
        return std::move(packed_);
    }

private:
    void run(const unsigned char* data, std::size_t size, int flush)
    {
        z_.next_in = const_cast<unsigned char*>(data);
        z_.avail_in = uInt(size);
        int rc = Z_OK;
        do {
            unsigned char out[1 << 16];
            z_.next_out = out;
            z_.avail_out = sizeof out;
            rc = deflate(&z_, flush);
            packed_.append(reinterpret_cast<char*>(out), sizeof out - z_.avail_out);
        } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }

    z_stream z_{};
    std::string packed_;
};

// An 8-bit gray PNG of zeros (with an alpha of zeros too when asked), plain or interlaced, its rows
// deflated as they are made: a file of a few hundred kilobytes for an image of hundreds of
// megabytes.
inline std::string zerosPng(int width, int height, bool interlaced, bool alpha = false)
{
    const int samples = alpha ? 2 : 1;
    Deflated data;
    const std::vector<Pass> passes
        = interlaced ? std::vector<Pass>(std::begin(kAdam7), std::end(kAdam7)) : std::vector<Pass>{{0, 0, 1, 1}};
    for (const Pass& p : passes) {
        const int columns = width > p.x ? (width - p.x + p.dx - 1) / p.dx : 0;
        const int rows = height > p.y ? (height - p.y + p.dy - 1) / p.dy : 0;
        const std::vector<unsigned char> row(std::size_t(columns) * samples + 1, 0); // filter none, the samples
        for (int r = 0; r < rows && columns > 0; ++r)
            data.put(row);
    }
    const std::string header = bigEndian32(uint32_t(width)) + bigEndian32(uint32_t(height))
        + std::string{8, char(alpha ? 4 : 0), 0, 0, char(interlaced ? 1 : 0)};
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", data.finish())
        + PngChunk("IEND", "");
}

// Undoes a row's filter (its first byte) over the row above.
inline void unfilter(unsigned char* row, const unsigned char* above, std::size_t width)
{
    unsigned char* s = row + 1;
    const unsigned char* up = above + 1;
    if (row[0] == 0)
        return;
    // The demo's writer filters every row by the one above; a row like it leaves only zeros.
    static const std::vector<unsigned char> zeros(std::size_t(1) << 16, 0);
    if (row[0] == 2 && width <= zeros.size() && std::memcmp(s, zeros.data(), width) == 0) {
        std::memcpy(s, up, width);
        return;
    }
    for (std::size_t x = 0; x < width; ++x) {
        const int left = x > 0 ? s[x - 1] : 0;
        const int corner = x > 0 ? up[x - 1] : 0;
        const int p = left + up[x] - corner;
        const int pa = std::abs(p - left);
        const int pb = std::abs(p - up[x]);
        const int pc = std::abs(p - corner);
        const int predictor[] = {0, left, up[x], (left + up[x]) / 2,
            pa <= pb && pa <= pc ? left
                : pb <= pc       ? up[x]
                                 : corner};
        s[x] = uint8_t(s[x] + predictor[row[0] % 5]);
    }
}

// Whether a plain 8-bit gray PNG of width x height holds value in every sample; why not in why.
// Its rows are inflated and unfiltered one at a time.
inline bool everySampleIs(const std::string& png, int width, int height, uint8_t value, std::string& why)
{
    const auto chunks = PngChunks(png);
    const std::string kind = bigEndian32(uint32_t(width)) + bigEndian32(uint32_t(height)) + std::string{8, 0};
    if (chunks.empty() || chunks[0].first != "IHDR" || chunks[0].second.substr(0, 10) != kind
        || chunks[0].second[12] != 0) {
        why = "not a plain 8-bit gray PNG of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    z_stream z{};
    inflateInit(&z);
    const std::size_t stride = std::size_t(width) + 1;
    std::vector<unsigned char> row(stride);
    std::vector<unsigned char> above(stride, 0);
    const std::vector<unsigned char> expected(std::size_t(width), value);
    std::size_t filled = 0;
    int rows = 0;
    bool same = true;
    for (const auto& [type, body] : chunks) {
        if (type != "IDAT")
            continue;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        z.avail_in = uInt(body.size());
        int rc = Z_OK;
        while (z.avail_in > 0 && same && rc == Z_OK) {
            z.next_out = row.data() + filled;
            z.avail_out = uInt(stride - filled);
            rc = inflate(&z, Z_NO_FLUSH);
            filled = stride - z.avail_out;
            if (filled < stride)
                continue;
            unfilter(row.data(), above.data(), std::size_t(width));
            same = std::memcmp(row.data() + 1, expected.data(), expected.size()) == 0;
            row.swap(above);
            filled = 0;
            ++rows;
        }
    }
    inflateEnd(&z);
    if (!same)
        why = "row " + std::to_string(rows - 1) + " holds another value";
    else if (rows != height)
        why = "the pixel data hold " + std::to_string(rows) + " rows";
    return same && rows == height;
}

} // namespace Vemar::Testing::DemoImages

namespace Vemar::Testing {

class DemoOneValueImage : public DemoInMemoryGroup
{
protected:
    // The demo over a 32768 x 24576 PNG of zeros, plain or interlaced: 768 MiB a flat plane, which
    // the demo held twice (the image and the document made of it), three times the bound. The tiles
    // of one value are the store's one shared tile, so what is left is the demo's own (the reader's
    // and writer's buffers, some 100 MB under the sanitizer). The result is every sample 255.
    void expectOnlyTheBuffersCost(bool interlaced)
    {
        using namespace DemoImages;
        constexpr int kWidth = 32768;
        constexpr int kHeight = 24576;
        constexpr int64_t kBoundBytes = int64_t(512) << 20;
        const std::string input = path(interlaced ? "zeros-interlaced.png" : "zeros.png");
        ASSERT_TRUE(WriteBytes(input, zerosPng(kWidth, kHeight, interlaced)));
        const int64_t pid = start(input);
        int64_t peak = 0;
        std::optional<int> code;
        while (!(code = Vemar::Platform::waitForExit(pid, 5)))
            peak = std::max(peak, Vemar::Platform::processPeakResidentBytes(pid).value_or(peak));
        const std::string output = printed();
        ASSERT_EQ(code, 0) << output;
        EXPECT_NE(output.find("Image: 32768 x 24576 pixels, PNG, gray, 8 bits a sample"), std::string::npos) << output;
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kBoundBytes) << "the demo's peak resident size";
        std::printf("%s: the demo's peak resident size was %lld MiB\n", interlaced ? "interlaced" : "plain",
            static_cast<long long>(peak >> 20));

        const std::string result = path(interlaced ? "zeros-interlaced-filtered.png" : "zeros-filtered.png");
        std::string why;
        EXPECT_TRUE(everySampleIs(ReadBytes(result), kWidth, kHeight, 255, why)) << why;
        std::remove(result.c_str());
        std::remove(input.c_str());
    }
};

} // namespace Vemar::Testing
