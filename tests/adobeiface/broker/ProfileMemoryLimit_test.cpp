// Tendril end to end with a document profile that reads in the room Tendril has but cannot be
// written there again for the plug-in: the run goes on without the profile and says so in its log,
// rather than ending the process or offering the plug-in the part written before the failure.

#include "MemoryLimitRuns.h"
#include "cmm/IccTestSupport.h"

#include <QByteArray>
#include <QDataStream>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MemoryLimitRuns;

namespace {

// A version 2 RGB profile whose one 16-bit table of 20 MiB (a grid of 152 points, three channels
// in and out) is named by the nine signatures of three sides: read, it is held once a side, the
// intents of a side sharing its grid; written, it is written nine times, 190 MiB.
QByteArray TableUnderNineSignatures()
{
    IccTest::Bytes lut;
    lut.sig("mft2").u32(0).u8(3).u8(3).u8(152).u8(0);
    for (int k = 0; k < 9; ++k)
        lut.s15(k % 4 == 0 ? 1.0 : 0.0);
    lut.u16(0).u16(0);
    QByteArray grid(2 * 152 * 152 * 152 * 3, '\0');
    for (int k = 0; k < grid.size(); ++k)
        grid[k] = char(k * 7);
    lut.raw(grid);
    IccTest::IccBuilder b;
    b.pcs = IccTest::MakeSignature("Lab ");
    b.tag("A2B0", lut).tag("wtpt", IccTest::XYZTag(0.9642, 1.0, 0.8249));
    for (const char* sig : {"A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "pre0", "pre1", "pre2"})
        b.tags.emplace_back(IccTest::SignatureOf(sig), IccTest::XYZTag(0, 0, 0));
    QByteArray bytes = b.build();
    for (int k = 2; k < 10; ++k) {
        IccTest::SetU32(bytes, 132 + 12 * k + 4, IccTest::GetU32(bytes, 132 + 4));
        IccTest::SetU32(bytes, 132 + 12 * k + 8, IccTest::GetU32(bytes, 132 + 8));
    }
    return bytes;
}

// The document's blocks with the profile's bytes in its description as they are: the description
// ends with the profile's flag, the profile, the saved parameters' flag and the title.
std::vector<std::vector<uint8_t>> WithProfileBytes(const PeerDocument& doc, const QByteArray& icc)
{
    std::vector<std::vector<uint8_t>> blocks = doc.blocks();
    QByteArray title;
    {
        QDataStream stream(&title, QIODevice::WriteOnly);
        stream << doc.info.title;
    }
    const std::vector<uint8_t>& description = blocks[0];
    const size_t flag = description.size() - size_t(title.size()) - 2;
    QByteArray profile;
    {
        QDataStream stream(&profile, QIODevice::WriteOnly);
        stream << qint8(1) << icc;
    }
    std::vector<uint8_t> out(description.begin(), description.begin() + std::ptrdiff_t(flag));
    out.insert(out.end(), profile.begin(), profile.end());
    out.insert(out.end(), description.begin() + std::ptrdiff_t(flag + 1), description.end());
    blocks[0] = std::move(out);
    return blocks;
}

} // namespace

// 250 MiB of room: the profile's reading (the description, its copy and three grids, 80 MiB) and
// the tiles' region (63 MiB) fit; the profile written for the plug-in (190 MiB in a buffer that
// grows to 256 MiB) does not. The plug-in inverts the document and its result comes back whole.
TEST_F(MemoryLimitTest, AProfileWithoutRoomToBeWrittenIsLeftOutOfTheRun)
{
    // An allocation that fails is answered with null, as the C library's is, rather than ending
    // the process in the sanitizer: Qt then throws, as it does in a build without it.
    setenv("ASAN_OPTIONS",
        "detect_leaks=0:detect_stack_use_after_return=0:quarantine_size_mb=4:allocator_may_return_null=1", 1);
    const PeerDocument doc = Testing::patternRgb8Document(256, 256);
    ASSERT_FALSE(doc.info.profile);
    const Outcome outcome
        = run(WithProfileBytes(doc, TableUnderNineSignatures()), "InvertWithProgress", 250 * MiB, true);
    const std::string log = readFile(logPath());
    ASSERT_TRUE(outcome.documentSent) << log;
    ASSERT_TRUE(outcome.result.has_value()) << "no whole answer; " << log;
    EXPECT_EQ(outcome.result->result, 0) << log;
    Testing::expectChannelsCameBack(doc, *outcome.result, [](std::size_t, uint8_t v) { return uint8_t(255 - v); });
    EXPECT_NE(log.find("Failed to write the profile: it needs more memory than is available"), std::string::npos)
        << log;
    EXPECT_NE(log.find("The document's profile could not be written for the plug-in; the run goes on without it"),
        std::string::npos)
        << log;
    EXPECT_EQ(outcome.exitCode, std::optional<int>(0)) << log;
}
