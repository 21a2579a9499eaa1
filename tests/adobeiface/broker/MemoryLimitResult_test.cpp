// Tendril end to end when memory runs out while the result is made or sent: an address-space limit
// put on the real Tendril process once it has started, lowered again when the run reaches its end.
// A result that cannot be made or sent whole fails the run before it is announced, and the end says
// that memory ran out; a result announced as a success goes out whole.

#include "MemoryLimitRuns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace MemoryLimitRuns;

namespace {

// Gives the document a 16-bit transparency of noise (its bytes a hash of their place, shifted
// right by shift), of the document's size.
void addNoiseTransparency16(PeerDocument& doc, int shift)
{
    const QSize size = doc.info.documentSize;
    doc.info.hasTransparency = true;
    doc.info.transparencyType = ChannelType_u16;
    doc.info.transparencySize = size;
    doc.transparency.resize(std::size_t(size.width()) * std::size_t(size.height()) * 2);
    for (std::size_t i = 0; i < doc.transparency.size(); ++i)
        doc.transparency[i] = uint8_t((i * 2654435761u) >> shift);
}

// A result that cannot be made whole fails the run: Tessaly is told so by the result message, no
// block follows, and the end says that memory ran out; never a success cut off after some of its
// blocks. The document's transparency comes in 16 bits and goes back in them, converted from the
// document's 8 bits once the plug-in has written it: the two 8-bit transparencies (the input's and
// the plug-in's) and the 16-bit one do not fit in the one region of tile blocks the budget leaves
// room for, which the 16-bit one and its 8-bit conversion did as the document arrived. Without a
// swap file, so that tiles cannot leave the memory; the image's channel is of one value and holds
// no tile memory.
TEST_F(MemoryLimitTest, AResultWithoutRoomToBeMadeFailsTheRunBeforeItIsAnnounced)
{
    constexpr int32_t kWidth = 4096;
    constexpr int32_t kHeight = 4608;
    PeerDocument doc = uniformDocument(kWidth, kHeight);
    addNoiseTransparency16(doc, 13);
    const WithoutSwapFile noSwap(*this);
    const Outcome outcome = run(doc, "TransparencyFilter", 100 * MiB, true);
    ASSERT_TRUE(outcome.documentSent);
    const std::string log = readFile(logPath());
    ASSERT_TRUE(outcome.result.has_value()) << "no whole answer; " << log;
    EXPECT_EQ(outcome.result->result, kResultMemFullErr) << log;
    EXPECT_TRUE(outcome.result->blocks.empty());
    EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
    EXPECT_NE(log.find("StubBroker: memory ran out ("), std::string::npos) << log;
    EXPECT_NE(log.find("while making the result; the run fails with -108"), std::string::npos) << log;
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
}

// Without room for what sending the result takes, the run fails before the result message, which
// says so: no block follows, and the end says that memory ran out. Once the plug-in has reported its
// progress done, the limit leaves Tendril no more address space than it has: its last band's output
// still fits in the region of tile blocks it has, the buffers for sending the result do not. On one
// processor, so that no helper takes address space meanwhile.
TEST_F(MemoryLimitTest, WithoutRoomToSendTheResultTheRunFailsBeforeItIsAnnounced)
{
    const PeerDocument doc = Testing::patternRgb8Document(2048, 2048);
    const Outcome outcome
        = run(doc, "InvertWithProgress", 100 * MiB, true, VEMAR_FILTER_PLUGINS_PATH, 0, LaterLimit{false, 0});
    const std::string log = readFile(logPath());
    ASSERT_TRUE(outcome.documentSent) << log;
    ASSERT_TRUE(outcome.announced.has_value()) << log;
    EXPECT_EQ(*outcome.announced, kResultMemFullErr) << log;
    ASSERT_TRUE(outcome.result.has_value()) << "no whole answer; " << log;
    EXPECT_TRUE(outcome.result->blocks.empty());
    EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
    EXPECT_NE(log.find("while making the result; the run fails with -108"), std::string::npos) << log;
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
}

// A result announced as a success goes out whole: what sending its blocks takes (each channel's
// snapshot, the band buffer its stream is read through, the chunk read ahead, the swap file's room
// for the tiles that make way for those read back) is taken before the result message, where
// memory that runs out fails the run. An RGB document of noise with a transparency of noise in 16
// bits, 8192 x 8192, inverted through the channel ports, under two limits as above; once the
// message has come, the limit leaves Tendril 256 KiB more than it has mapped then, room for what
// the exchange itself may ask for and for none of the result's buffers. With the first limit alone,
// whether memory runs out while the result goes out depends on where the tile regions happen to
// end. On one processor and on all.
TEST_F(MemoryLimitTest, AResultAnnouncedAsASuccessGoesOutWhole)
{
    constexpr int32_t kSide = 8192;
    PeerDocument doc = Testing::patternRgb8Document(kSide, kSide);
    addNoiseTransparency16(doc, 11);
    const std::size_t samples = std::size_t(kSide) * std::size_t(kSide);
    // What comes back is checked as it comes: the colour channels inverted, the transparency
    // through the document's 8 bits and back.
    std::vector<std::size_t> wrong;
    const TessalyPeer::ResultSink sink = [&](std::size_t block, uint64_t size) -> TessalyPeer::BlockTake {
        const bool colour = block < doc.channels.size();
        const bool transparency = block == doc.channels.size();
        if (!colour && !transparency)
            return {};
        wrong[block] = size == (colour ? samples : 2 * samples) ? 0 : 1;
        const uint8_t* sent = colour ? doc.channels[block].data() : doc.transparency.data();
        const std::size_t end = colour ? samples : 2 * samples;
        return [sent, end, colour, &mismatches = wrong[block], at = std::size_t(0)](
                   const char* data, std::size_t count) mutable {
            if (count > end - at)
                return false;
            const auto* got = reinterpret_cast<const uint8_t*>(data);
            std::size_t mismatched = 0;
            if (colour) {
                for (std::size_t i = 0; i < count; ++i)
                    mismatched += uint8_t(got[i] + sent[at + i]) != 255 ? 1 : 0;
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t byte = at + i;
                    const uint32_t sample = sent[byte & ~std::size_t(1)] | uint32_t(sent[byte | 1]) << 8;
                    const uint32_t back = (sample + 127) / 257 * 257;
                    mismatched += got[i] != uint8_t(byte % 2 == 0 ? back : back >> 8) ? 1 : 0;
                }
            }
            mismatches += mismatched;
            at += count;
            return true;
        };
    };
    constexpr int64_t kRoomAfterResult = 256 * 1024;
    struct Case
    {
        int64_t budget;
        bool oneProcessor;
    };
    for (const Case& c : {Case{320 * MiB, true}, Case{512 * MiB, false}}) {
        SCOPED_TRACE("budget " + std::to_string(c.budget / MiB) + " MiB" + (c.oneProcessor ? ", one processor" : ""));
        std::remove(logPath().c_str());
        wrong.assign(doc.channels.size() + 1, 0);
        const Outcome outcome = run(doc, "InvertThroughPorts", c.budget, c.oneProcessor,
            VEMAR_HOST_SERVICES_PLUGINS_PATH, 0, LaterLimit{true, kRoomAfterResult}, sink);
        const std::string log = readFile(logPath());
        ASSERT_TRUE(outcome.documentSent) << log;
        ASSERT_TRUE(outcome.announced.has_value()) << log;
        if (*outcome.announced == 0) {
            ASSERT_TRUE(outcome.result.has_value()) << "a success cut off; " << log;
            EXPECT_EQ(outcome.result->blockSizes.size(), doc.channels.size() + 2) << log;
            EXPECT_EQ(wrong, std::vector<std::size_t>(doc.channels.size() + 1, 0));
            EXPECT_EQ(outcome.exitCode, std::optional<int>(0)) << log;
        } else {
            // Memory that ran out before the message fails the run there, and nothing follows.
            EXPECT_EQ(*outcome.announced, kResultMemFullErr) << log;
            ASSERT_TRUE(outcome.result.has_value()) << log;
            EXPECT_TRUE(outcome.result->blockSizes.empty());
            EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
            EXPECT_NE(log.find("while making the result; the run fails with -108"), std::string::npos) << log;
        }
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    }
}

} // namespace
