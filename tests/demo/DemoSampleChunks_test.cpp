// The result carries the input's gamma, chromaticities and significant bits, and a PNG's EXIF
// orientation, as far as they hold for the written pixels; what it leaves out the demo says. The
// inputs are the fixtures of another encoder with the chunks put in here.

#include "demo/DemoRun.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::FixtureBytes;

namespace {

std::string bigEndian32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The fixture with the chunks put in after its header (so before its palette and pixels).
std::string withChunks(const std::string& fixture, const std::vector<std::pair<std::string, std::string>>& chunks)
{
    std::string bytes = FixtureBytes(fixture);
    for (const auto& [type, body] : chunks)
        bytes = WithChunkAfterHeader(bytes, PngChunk(type, body));
    return bytes;
}

// The fixture with the chunk put in before its IEND chunk.
std::string afterPixels(const std::string& fixture, const std::string& chunk)
{
    const std::string bytes = FixtureBytes(fixture);
    return bytes.substr(0, bytes.size() - 12) + chunk + bytes.substr(bytes.size() - 12);
}

// The chunks of a file that say how to take its samples or show them, in the order they stand.
std::vector<std::pair<std::string, std::string>> sampleChunks(const std::string& png)
{
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& chunk : PngChunks(png))
        if (chunk.first == "sBIT" || chunk.first == "gAMA" || chunk.first == "cHRM" || chunk.first == "eXIf")
            kept.push_back(chunk);
    return kept;
}

TEST_F(DemoRun, TheResultCarriesTheChunksThatSayHowToTakeItsSamples)
{
    std::string primaries; // sRGB's white point and primaries, in 100000ths
    for (uint32_t v : {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})
        primaries += bigEndian32(v);
    const std::string linear = bigEndian32(100000); // gamma 1.0
    const struct
    {
        const char* name;
        std::string input;
        std::vector<std::pair<std::string, std::string>> carried;
        const char* note; // what the demo says, or nothing
    } cases[] = {
        {"linear.png", withChunks("png/rgb-8.png", {{"cHRM", primaries}, {"gAMA", linear}, {"sBIT", "\5\6\5"}}),
            {{"sBIT", "\5\6\5"}, {"gAMA", linear}, {"cHRM", primaries}}, nullptr},
        // The palette's significant bits become those of the RGB it is expanded to, the alpha made of
        // its tRNS has all 8.
        {"palette.png", withChunks("png/palette-2-trns.png", {{"sBIT", "\4\4\4"}}), {{"sBIT", "\4\4\4\x08"}}, nullptr},
        {"gray4.png", withChunks("png/gray-4.png", {{"gAMA", "\1\2\3"}, {"sBIT", "\3"}}), {{"sBIT", "\3"}},
            "converted: its gAMA chunk is damaged and left out of the result"},
        {"gray16.png", withChunks("png/gray-16.png", {{"sBIT", "\x0c"}}), {},
            "converted: its sBIT chunk (12 significant bits of 16) is left out of the result"},
        {"turned.png", withChunks("png/rgb-8.png", {{"eXIf", OrientationBlock(6, false)}}),
            {{"eXIf", OrientationBlock(6, true)}}, "converted: its EXIF orientation 6 goes into the result"},
        // An eXIf after the pixels is said to be left out, not dropped without a word.
        {"turned-after.png", afterPixels("png/rgb-8.png", PngChunk("eXIf", OrientationBlock(6, false))), {},
            "converted: its EXIF data (eXIf) after the pixels is left out of the result, its orientation 6 with it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = path(c.name);
        ASSERT_TRUE(WriteBytes(input, c.input));
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        expectQuiet(output);
        if (c.note != nullptr) {
            EXPECT_NE(output.find(c.note), std::string::npos) << output;
        }
        const std::string result = ReadBytes(input.substr(0, input.rfind('.')) + "-filtered.png");
        EXPECT_EQ(sampleChunks(result), c.carried);
    }
}

} // namespace
