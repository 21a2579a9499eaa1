#include "adobeiface/filterrun/FilterRecordBlock.h"
#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/PluginBuffers.h"
#include "adobeiface/samples/HostSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The plug-in's outputs stored on a thread of their own while the next requests are served (and
// read ahead on others): run once more under ThreadSanitizer.

using namespace Vemar::AdobeIFace;
using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

// A walk of requests (input and output rectangles) over a document of several tiles.
struct Step
{
    DataRect in;
    DataRect out;
};

std::vector<Step> tilesInRows(int32_t width, int32_t height, int32_t side, int32_t margin)
{
    std::vector<Step> steps;
    for (int32_t top = 0; top < height; top += side)
        for (int32_t left = 0; left < width; left += side) {
            const DataRect out(left, top, std::min(left + side, width), std::min(top + side, height));
            steps.push_back({DataRect(out.left - margin, out.top - margin, out.right + margin, out.bottom + margin)
                                 .intersected(DataRect(0, 0, width, height)),
                out});
        }
    return steps;
}

std::vector<Step> bands(int32_t width, int32_t height, int32_t rows, bool upwards)
{
    std::vector<Step> steps;
    for (int32_t top = 0; top < height; top += rows) {
        const DataRect band(0, top, width, std::min(top + rows, height));
        steps.push_back({band, band});
    }
    if (upwards)
        std::reverse(steps.begin(), steps.end());
    return steps;
}

} // namespace

// Walks of requests over a document of 4 x 3 tiles, by plug-ins that change every sample, hand
// every buffer back as served, or do one then the other. Each output buffer must show the output
// as it stands (the input's samples where nothing was written yet, even in tiles already
// written elsewhere; the plug-in's where it was), and the output pyramid must end as the
// plug-in's outputs made it, while the outputs are stored behind the requests.
TEST(PluginBuffersWalks, EveryOutputShowsTheOutputAsItStandsAndEndsStored)
{
    constexpr int32_t W = 200;
    constexpr int32_t H = 130;
    const ChannelSet rgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    auto sampleOf = [](int32_t x, int32_t y, int32_t p) { return uint8_t(x * 3 + y * 7 + p * 50); };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } walks[] = {
        {"64 x 64 tiles in rows", tilesInRows(W, H, 64, 0)},
        {"tiles with a margin of input", tilesInRows(W, H, 64, 1)},
        {"small tiles", tilesInRows(W, H, 24, 0)},
        {"bands of 16 rows", bands(W, H, 16, false)},
        {"bands upwards", bands(W, H, 10, true)},
        {"one tile twice",
            {{DataRect(64, 0, 128, 64), DataRect(64, 0, 128, 64)}, {DataRect(64, 0, 128, 64), DataRect(64, 0, 128, 64)},
                {DataRect(0, 64, 200, 80), DataRect(0, 64, 200, 80)},
                {DataRect(64, 0, 128, 64), DataRect(64, 0, 128, 64)}}},
    };
    enum class Kind
    {
        Changes,
        HandsBack,
        Alternates,
    };
    for (const auto& walk : walks) {
        for (const Kind kind : {Kind::Changes, Kind::HandsBack, Kind::Alternates}) {
            const std::string what = std::string(walk.name) + ", plug-in "
                + (kind == Kind::Changes          ? "changing"
                        : kind == Kind::HandsBack ? "handing back"
                                                  : "alternating");
            RunDocument document;
            DataPyramid input(rgb, ChannelType_u8, QSize(W, H), nullptr);
            std::vector<uint8_t> expected(std::size_t(W) * H * 3);
            int32_t plane = 0;
            for (ChannelId id : rgb) {
                std::vector<uint8_t> samples(std::size_t(W) * H);
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x) {
                        samples[std::size_t(y) * W + std::size_t(x)] = sampleOf(x, y, plane);
                        expected[(std::size_t(y) * W + std::size_t(x)) * 3 + std::size_t(plane)]
                            = sampleOf(x, y, plane);
                    }
                input.detachChannel(id)->writeRect(DataRect(0, 0, W, H), samples.data(), W);
                ++plane;
            }
            document.inputPyramid.swap(input);
            document.outputPyramid.assign(document.inputPyramid);
            document.planes = {ChannelId_Red, ChannelId_Green, ChannelId_Blue};
            FilterRecordBlock block;
            FilterRecord& r = block.record();
            FilterRecordGeometry::setFilterRect(r, {0, 0, H, W});
            r.inputRate = r.maskRate = 0x10000;
            r.inputPadding = r.outputPadding = r.maskPadding = kPaddingErrorOnBounds;
            r.inHiPlane = r.outHiPlane = 2;
            PluginBuffers buffers(document);
            int32_t n = 0;
            for (const Step& step : walk.steps) {
                FilterRecordGeometry::setInRect(r, DataRect_To_VRect(step.in));
                FilterRecordGeometry::setOutRect(r, DataRect_To_VRect(step.out));
                ASSERT_EQ(buffers.advanceState(r), 0) << what << ", step " << n;
                const auto* in = static_cast<const uint8_t*>(r.inData);
                auto* out = static_cast<uint8_t*>(r.outData);
                for (int32_t y = step.out.top; y < step.out.bottom; ++y) {
                    for (int32_t x = step.out.left; x < step.out.right; ++x) {
                        for (int32_t p = 0; p < 3; ++p) {
                            const int64_t at = int64_t(y - step.out.top) * r.outRowBytes
                                + int64_t(x - step.out.left) * r.outColumnBytes + p;
                            uint8_t& want = expected[(std::size_t(y) * W + std::size_t(x)) * 3 + std::size_t(p)];
                            ASSERT_EQ(out[at], want) << what << ", step " << n << ": " << x << ", " << y;
                            const bool change = kind == Kind::Changes || (kind == Kind::Alternates && n % 2 == 0);
                            if (change) {
                                out[at] = uint8_t(out[at] + 1 + n);
                                want = out[at];
                            }
                        }
                    }
                }
                const int64_t corner = int64_t(step.out.top - step.in.top) * r.inRowBytes
                    + int64_t(step.out.left - step.in.left) * r.inColumnBytes;
                ASSERT_EQ(in[corner], sampleOf(step.out.left, step.out.top, 0)) << what << ", step " << n;
                ++n;
            }
            FilterRecordGeometry::setInRect(r, {0, 0, 0, 0});
            FilterRecordGeometry::setOutRect(r, {0, 0, 0, 0});
            buffers.endRun();
            buffers.writeBackOutput();
            plane = 0;
            for (ChannelId id : rgb) {
                std::vector<uint8_t> samples(std::size_t(W) * H);
                ASSERT_TRUE(document.outputPyramid.channel(id)->readRect(DataRect(0, 0, W, H), samples.data(), W));
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x)
                        ASSERT_EQ(samples[std::size_t(y) * W + std::size_t(x)],
                            expected[(std::size_t(y) * W + std::size_t(x)) * 3 + std::size_t(plane)])
                            << what << ": plane " << plane << " at " << x << ", " << y;
                ++plane;
            }
        }
    }
}
