#pragma once

// PNG inputs with a profile or an sRGB chunk put in after the header of a fixture of another
// encoder, and the demo's run over one with what its result is to carry and what it is to say: for
// the tests of a PNG's profile (DemoProfiles_test) and its sRGB chunk (DemoSrgbChunk_test).

#include "demo/DemoRun.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/Profile.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Vemar::Testing::DemoImages {

inline std::string resource(const char* name)
{
    return ReadBytes(std::string(VEMAR_SOURCE_DIR "/resources/") + name);
}

inline std::string srgbProfile()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    EXPECT_TRUE(CMM::MakeSRGBProfile()->Save(buffer));
    return bytes.toStdString();
}

inline std::string withProfile(
    const std::string& fixture, const std::string& profile, const std::string& name = "ICC profile")
{
    const std::string body = IccpBody(profile);
    return WithChunkAfterHeader(FixtureBytes(fixture), PngChunk("iCCP", name + body.substr(body.find('\0'))));
}

// The body of the PNG's first chunk of that type; empty when it has none.
inline std::string chunkBody(const std::string& png, const std::string& type)
{
    for (const auto& chunk : PngChunks(png))
        if (chunk.first == type)
            return chunk.second;
    return {};
}

struct ProfileCase
{
    const char* name;
    std::function<std::string()> input; // the input file's bytes
    bool keepsOwn; // the result's iCCP is the input's profile
    bool srgb; // the result says sRGB
    const char* note; // what the demo says, or nothing
};

} // namespace Vemar::Testing::DemoImages

namespace Vemar::Testing {

class DemoPngProfile : public DemoRun
{
protected:
    // The demo over the case's input: it ends well and quietly, says the case's note (else nothing
    // of a profile), and its result carries the profile and the sRGB chunk the case says.
    void expectCarried(const DemoImages::ProfileCase& c)
    {
        using namespace DemoImages;
        const std::string input = path(c.name);
        const std::string bytes = c.input();
        ASSERT_TRUE(WriteBytes(input, bytes));
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        expectQuiet(output);
        if (c.note != nullptr) {
            EXPECT_NE(output.find(c.note), std::string::npos) << output;
        } else {
            EXPECT_EQ(output.find("profile:"), std::string::npos) << output;
        }
        // The sRGB chunk goes without a word only with an embedded profile it is said beside.
        EXPECT_EQ(output.find("sRGB chunk") != std::string::npos, HasChunk(bytes, "sRGB") && HasChunk(bytes, "iCCP"))
            << output;

        const std::string result = ReadBytes(input.substr(0, input.rfind('.')) + "-filtered.png");
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(HasChunk(result, "iCCP"), c.keepsOwn);
        if (c.keepsOwn) {
            EXPECT_EQ(IccpProfile(result), IccpProfile(bytes));
            const std::string name = chunkBody(bytes, "iCCP");
            EXPECT_EQ(chunkBody(result, "iCCP").substr(0, name.find('\0')), name.substr(0, name.find('\0')));
        }
        EXPECT_EQ(HasChunk(result, "sRGB"), c.srgb);
        if (c.srgb) {
            EXPECT_EQ(chunkBody(result, "sRGB"), chunkBody(bytes, "sRGB"));
        }
    }
};

} // namespace Vemar::Testing
