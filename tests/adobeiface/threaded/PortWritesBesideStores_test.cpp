// A channel port's write from one of the plug-in's threads while the run's thread hands back the
// band beside it, in the same tiles: the port settles the outputs handed back before it, the band
// comes right after, and its store is held inside its tiles (a watch on the store thread) while
// the port goes on to write. The two writers must never be inside those tiles at once (two
// writers in one tile lose each other's pixels), and every pixel either wrote must reach the
// output. Run once more under ThreadSanitizer, which reports two writers that meet.

#include "adobeiface/filterrun/FilterRecordBlock.h"
#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/PluginBuffers.h"
#include "adobeiface/filterrun/RunDocumentTesting.h"
#include "adobeiface/ground/AIException.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/HostLink.h"
#include "adobeiface/ports/ChannelPortsSuite.h"
#include "adobeiface/ports/PortMap.h"
#include "PortsOnlyLink.h"
#include "adobeiface/samples/HostSamples.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

// The writers of the output's tiles as the test sees them, and the steps of the meeting it
// arranges: the port's call waits after its settle until told to go; the first store that begins
// after that settle waits inside its tiles until the port has asked for its write turn (and so
// cannot write before the store is done) or has begun to write without asking, and then both
// write at once.
class Meeting
{
public:
    // The port's call has settled the outputs; it goes on when told.
    void portSettled()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        settled_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return go_; });
    }
    void letPortGo()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        go_ = true;
        changed_.notify_all();
    }
    void portAsksTurn()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        asked_ = true;
        changed_.notify_all();
    }
    void portDone()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    // A writer enters the tiles, or leaves them (all in the tiles the two share).
    void enter(const char* who)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!inside_.empty())
            overlaps_.push_back(std::string(who) + " entered while " + inside_ + " was inside");
        inside_ = who;
        if (std::string(who) == "port") {
            portWriting_ = true;
            changed_.notify_all();
        } else if (settled_ && !held_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return asked_ || portWriting_ || done_; });
        }
    }
    void leave()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        inside_.clear();
    }

    void waitUntilSettled()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return settled_; });
    }
    void waitUntilStoreHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    std::vector<std::string> overlaps()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return overlaps_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool settled_ = false;
    bool go_ = false;
    bool asked_ = false;
    bool done_ = false;
    bool portWriting_ = false;
    bool held_ = false;
    std::string inside_;
    std::vector<std::string> overlaps_;
};

// The broker's link as far as the ports go: settling and the write turn are the run's buffers'.
class BuffersLink final : public Vemar::Testing::PortsOnlyLink
{
public:
    BuffersLink(PluginBuffers& buffers, Meeting& meeting)
        : buffers_(buffers)
        , meeting_(meeting)
    { }

    PortMap& ports() override
    {
        buffers_.outputOpenedElsewhere();
        meeting_.portSettled();
        return map;
    }
    void portPixelsTouched() override { }
    std::unique_lock<std::mutex> portWriteTurn() override
    {
        meeting_.portAsksTurn();
        return buffers_.portWriteTurn();
    }
    void portWriting() override { meeting_.enter("port"); }
    void portWrote() override { meeting_.leave(); }
    bool runOver() const override { return false; }

    PortMap map;

private:
    PluginBuffers& buffers_;
    Meeting& meeting_;
};

constexpr int32_t kBandRows = 16;
constexpr uint8_t kPortMask = 0x5A;

uint8_t sampleOf(int32_t x, int32_t y, int32_t p)
{
    return uint8_t(x * 3 + y * 7 + p * 50);
}

} // namespace

// An RGB document whose columns left of the split go through advance-state in bands (in and out
// alike, each inverted) while the plug-in's other thread writes its red samples right of the
// split (each exclusive-or kPortMask) in one port write; the split lies inside a tile. The port
// call comes while the last band is held, after the bands before it were handed back: on a narrow
// document each band is stored alone, on a wide one the second tile row is gathered and the port's
// settle stores what was handed back of it.
TEST(PortWritesBesideStores, APortWriteAndAStoreOfTheSameTilesTakeTurnsAndBothReachTheOutput)
{
    const struct
    {
        const char* name;
        int32_t width;
        int32_t split;
    } cases[] = {
        {"bands stored alone", 96, 40},
        {"bands gathered into tile rows", 320, 288},
    };
    constexpr int32_t H = 128;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t W = c.width;
        RunDocument document;
        Vemar::AdobeIFace::Testing::fillRgbDocument(document, W, H, sampleOf);
        FilterRecordBlock block;
        FilterRecord& r = block.record();
        Vemar::AdobeIFace::Testing::recordOverWholeDocument(r, W, H);
        Meeting meeting;
        PluginBuffers buffers(document);
        buffers.watchStores([&](const DataRect&, bool writing) {
            if (writing)
                meeting.enter("store");
            else
                meeting.leave();
        });
        BuffersLink link(buffers, meeting);
        ClearCallbackFault();
        SetHostLink(&link);
        const auto port = PIChannelPort(link.map.writePortForChannel(
            ChannelId_Red, document.outputPyramid, document.outputTransparency));

        auto serveBand = [&](int32_t top) {
            const DataRect band(0, top, c.split, top + kBandRows);
            FilterRecordGeometry::setInRect(r, DataRect_To_VRect(band));
            FilterRecordGeometry::setOutRect(r, DataRect_To_VRect(band));
            ASSERT_EQ(buffers.advanceState(r), 0) << "band at " << top;
            const auto* in = static_cast<const uint8_t*>(r.inData);
            auto* out = static_cast<uint8_t*>(r.outData);
            for (int32_t y = 0; y < kBandRows; ++y)
                for (int32_t i = 0; i < c.split * 3; ++i)
                    out[int64_t(y) * r.outRowBytes + i] = uint8_t(255 - in[int64_t(y) * r.inRowBytes + i]);
        };
        for (int32_t top = 0; top < H; top += kBandRows)
            serveBand(top);

        // The plug-in's other thread writes while the last band is held, and the band is handed
        // back right after the port's settle.
        const int32_t portWidth = W - c.split;
        std::vector<uint8_t> samples(std::size_t(portWidth) * H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = c.split; x < W; ++x)
                samples[std::size_t(y) * portWidth + std::size_t(x - c.split)] = uint8_t(sampleOf(x, y, 0) ^ kPortMask);
        SPErr written = kResultFailure;
        std::thread pluginThread([&] {
            VRect rect{0, c.split, H, W};
            PixelMemoryDesc memory{samples.data(), portWidth * 8, 8, 0, 8};
            written = ChannelPortsSuite::WritePixelsToBaseLevel(port, &rect, &memory);
            meeting.portDone();
        });
        meeting.waitUntilSettled();
        FilterRecordGeometry::setInRect(r, {0, 0, 0, 0});
        FilterRecordGeometry::setOutRect(r, {0, 0, 0, 0});
        EXPECT_EQ(buffers.advanceState(r), 0);
        meeting.waitUntilStoreHeld();
        meeting.letPortGo();
        pluginThread.join();
        buffers.writeBackOutput();
        SetHostLink(nullptr);

        EXPECT_EQ(written, kResultNoError);
        EXPECT_FALSE(CallbackFaultPending());
        EXPECT_EQ(meeting.overlaps(), std::vector<std::string>{});
        const ChannelId planes[] = {ChannelId_Red, ChannelId_Green, ChannelId_Blue};
        for (int32_t p = 0; p < 3; ++p) {
            std::vector<uint8_t> output(std::size_t(W) * H);
            ASSERT_TRUE(document.outputPyramid.channel(planes[p])->readRect(DataRect(0, 0, W, H), output.data(), W));
            int32_t wrong = 0;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const uint8_t in = sampleOf(x, y, p);
                    const uint8_t want = x < c.split ? uint8_t(255 - in) : p == 0 ? uint8_t(in ^ kPortMask) : in;
                    if (output[std::size_t(y) * W + std::size_t(x)] != want && wrong++ == 0)
                        ADD_FAILURE() << "plane " << p << " at " << x << ", " << y;
                }
            EXPECT_EQ(wrong, 0) << "plane " << p;
        }
        ClearCallbackFault();
    }
}
