#include "adobeiface/filterrun/FilterRecordBlock.h"
#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/PluginBuffers.h"
#include "adobeiface/filterrun/RunDocumentTesting.h"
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

// Walks of requests over a document of 5 x 3 tiles, by plug-ins that change every sample, hand
// every buffer back as served, or do one then the other. Each output buffer must show the output
// as it stands (the input's samples where nothing was written yet, even in tiles already
// written elsewhere; the plug-in's where it was), and the output pyramid must end as the
// plug-in's outputs made it, while the outputs are stored behind the requests.
TEST(PluginBuffersWalks, EveryOutputShowsTheOutputAsItStandsAndEndsStored)
{
    constexpr int32_t W = 320;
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
        {"bands of 20 rows, across tile rows", bands(W, H, 20, false)},
        {"bands broken off",
            {{DataRect(300, 64, 320, 128), DataRect(300, 64, 320, 128)},
                {DataRect(300, 0, 320, 64), DataRect(300, 0, 320, 64)},
                {DataRect(0, 0, 300, 8), DataRect(0, 0, 300, 8)}, {DataRect(0, 8, 300, 20), DataRect(0, 8, 300, 20)},
                {DataRect(0, 64, 64, 128), DataRect(0, 64, 64, 128)},
                {DataRect(0, 0, 300, 20), DataRect(0, 0, 300, 20)},
                {DataRect(0, 20, 300, 40), DataRect(0, 20, 300, 40)},
                {DataRect(0, 0, 300, 64), DataRect(0, 0, 300, 64)},
                {DataRect(0, 64, 300, 70), DataRect(0, 64, 300, 70)},
                {DataRect(0, 70, 300, 128), DataRect(0, 70, 300, 128)}}},
        {"bands upwards", bands(W, H, 10, true)},
        {"one tile twice",
            {{DataRect(64, 0, 128, 64), DataRect(64, 0, 128, 64)}, {DataRect(64, 0, 128, 64), DataRect(64, 0, 128, 64)},
                {DataRect(0, 64, 320, 80), DataRect(0, 64, 320, 80)},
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
            std::vector<uint8_t> expected(std::size_t(W) * H * 3);
            Vemar::AdobeIFace::Testing::fillRgbDocument(document, W, H, [&](int32_t x, int32_t y, int32_t plane) {
                return expected[(std::size_t(y) * W + std::size_t(x)) * 3 + std::size_t(plane)] = sampleOf(x, y, plane);
            });
            FilterRecordBlock block;
            FilterRecord& r = block.record();
            Vemar::AdobeIFace::Testing::recordOverWholeDocument(r, W, H);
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
            buffers.dropReadAheadAndSettle();
            buffers.writeBackOutput();
            int32_t plane = 0;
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

namespace {

// A document of 320 x 130 8-bit RGB samples x + 3 y + 50 p (wrapping), output as input.
struct BandDocument
{
    static constexpr int32_t W = 320;
    static constexpr int32_t H = 130;

    BandDocument()
    {
        Vemar::AdobeIFace::Testing::fillRgbDocument(document, W, H, sampleOf);
        Vemar::AdobeIFace::Testing::recordOverWholeDocument(block.record(), W, H);
    }

    static uint8_t sampleOf(int32_t x, int32_t y, int32_t p) { return uint8_t(x + y * 3 + p * 50); }

    // Asks for rect as input and output.
    void request(const DataRect& rect)
    {
        FilterRecord& r = block.record();
        FilterRecordGeometry::setInRect(r, DataRect_To_VRect(rect));
        FilterRecordGeometry::setOutRect(r, DataRect_To_VRect(rect));
    }
    void requestBand(int32_t top, int32_t bottom) { request(DataRect(0, top, W, bottom)); }

    // Adds `add` to every sample of the output buffer (rows [top, bottom)).
    void change(int32_t top, int32_t bottom, int32_t add)
    {
        FilterRecord& r = block.record();
        auto* out = static_cast<uint8_t*>(r.outData);
        for (int64_t i = 0; i < int64_t(bottom - top) * r.outRowBytes; ++i)
            out[i] = uint8_t(out[i] + add);
    }

    // Serves rect and, when it is served, changes it by `add`.
    int32_t serveAndChange(PluginBuffers& buffers, const DataRect& rect, int32_t add)
    {
        request(rect);
        const int32_t result = buffers.advanceState(block.record());
        if (result == 0)
            change(rect.top, rect.bottom, add);
        return result;
    }
    int32_t serveAndChange(PluginBuffers& buffers, int32_t top, int32_t bottom, int32_t add)
    {
        return serveAndChange(buffers, DataRect(0, top, W, bottom), add);
    }

    // The plug-in asks for nothing more: what it handed back and what it holds are stored.
    void finish(PluginBuffers& buffers)
    {
        FilterRecord& r = block.record();
        FilterRecordGeometry::setInRect(r, {0, 0, 0, 0});
        FilterRecordGeometry::setOutRect(r, {0, 0, 0, 0});
        buffers.dropReadAheadAndSettle();
        buffers.writeBackOutput();
    }

    // The output pyramid's green sample at (x, y).
    uint8_t outputGreen(int32_t x, int32_t y)
    {
        uint8_t sample = 0;
        document.outputPyramid.channel(ChannelId_Green)->readRect(DataRect(x, y, x + 1, y + 1), &sample, 1);
        return sample;
    }

    RunDocument document;
    FilterRecordBlock block;
};

} // namespace

// Bands of a tile row handed back one by one wait to be stored as a whole tile row; a channel port
// opened meanwhile (while the plug-in works on the next band of the row) finds every band handed
// back stored and the band the plug-in holds not yet, and the bands after it are stored as well.
TEST(PluginBuffersBands, APortOpenedWhileABandIsHeldFindsTheBandsHandedBackStored)
{
    BandDocument doc;
    FilterRecord& r = doc.block.record();
    PluginBuffers buffers(doc.document);
    // Two bands of another tile row, changed: the plug-in is one that changes its outputs (the
    // first outputs of a run are kept as served, to recognise them if handed back unchanged).
    ASSERT_EQ(doc.serveAndChange(buffers, 64, 72, 5), 0);
    ASSERT_EQ(doc.serveAndChange(buffers, 72, 80, 6), 0);
    ASSERT_EQ(doc.serveAndChange(buffers, 0, 16, 1), 0);
    ASSERT_EQ(doc.serveAndChange(buffers, 16, 32, 2), 0);
    // As a channel port does before it reads or writes the output.
    buffers.outputOpenedElsewhere();
    EXPECT_EQ(doc.outputGreen(5, 15), uint8_t(BandDocument::sampleOf(5, 15, 1) + 1));
    EXPECT_EQ(doc.outputGreen(300, 0), uint8_t(BandDocument::sampleOf(300, 0, 1) + 1));
    EXPECT_EQ(doc.outputGreen(5, 16), BandDocument::sampleOf(5, 16, 1)) << "the band held is not handed back";
    // The band held is still the plug-in's to change; the next band shows the output as it stands.
    doc.change(16, 32, 2);
    doc.requestBand(32, 48);
    ASSERT_EQ(buffers.advanceState(r), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(r.outData)[1], BandDocument::sampleOf(0, 32, 1));
    doc.change(32, 48, 3);
    doc.finish(buffers);
    for (int32_t y : {0, 15, 16, 31, 32, 47, 48, 63, 64, 71, 72, 79, 80}) {
        const int32_t add = y < 16 ? 1 : y < 32 ? 4 : y < 48 ? 3 : y < 64 ? 0 : y < 72 ? 5 : y < 80 ? 6 : 0;
        for (int32_t x : {0, 255, 256, 319})
            EXPECT_EQ(doc.outputGreen(x, y), uint8_t(BandDocument::sampleOf(x, y, 1) + add)) << x << ", " << y;
    }
}

// Pieces of whole tiles handed back along a tile row wait the same way, each in its own place
// whatever its width: a port opened while the plug-in works on one finds those before it stored,
// and the held piece and the ones after it are stored at the end.
TEST(PluginBuffersTiles, APortOpenedWhileAPieceIsHeldFindsThePiecesHandedBackStored)
{
    BandDocument doc;
    FilterRecord& r = doc.block.record();
    PluginBuffers buffers(doc.document);
    // Two pieces of the tile row below, changed, as above; then pieces of one and two tiles.
    ASSERT_EQ(doc.serveAndChange(buffers, DataRect(0, 64, 64, 128), 5), 0);
    ASSERT_EQ(doc.serveAndChange(buffers, DataRect(64, 64, 128, 128), 6), 0);
    ASSERT_EQ(doc.serveAndChange(buffers, DataRect(0, 0, 64, 64), 1), 0);
    ASSERT_EQ(doc.serveAndChange(buffers, DataRect(64, 0, 192, 64), 2), 0);
    ASSERT_EQ(doc.serveAndChange(buffers, DataRect(192, 0, 256, 64), 3), 0);
    buffers.outputOpenedElsewhere();
    EXPECT_EQ(doc.outputGreen(5, 63), uint8_t(BandDocument::sampleOf(5, 63, 1) + 1));
    EXPECT_EQ(doc.outputGreen(191, 0), uint8_t(BandDocument::sampleOf(191, 0, 1) + 2));
    EXPECT_EQ(doc.outputGreen(192, 0), BandDocument::sampleOf(192, 0, 1)) << "the piece held is not handed back";
    doc.change(0, 64, 4);
    doc.request(DataRect(256, 0, 320, 64));
    ASSERT_EQ(buffers.advanceState(r), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(r.outData)[1], BandDocument::sampleOf(256, 0, 1));
    doc.change(0, 64, 8);
    doc.finish(buffers);
    for (int32_t y : {0, 63, 64, 127, 128})
        for (int32_t x : {0, 63, 64, 127, 128, 191, 192, 255, 256, 319}) {
            const int32_t firstRow = x < 64 ? 1 : x < 192 ? 2 : x < 256 ? 7 : 8;
            const int32_t secondRow = x < 64 ? 5 : x < 128 ? 6 : 0;
            const int32_t add = y < 64 ? firstRow : y < 128 ? secondRow : 0;
            EXPECT_EQ(doc.outputGreen(x, y), uint8_t(BandDocument::sampleOf(x, y, 1) + add)) << x << ", " << y;
        }
}
