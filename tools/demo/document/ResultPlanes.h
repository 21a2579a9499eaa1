#pragma once

#include "adobeiface/tessaly/TessalyPeer.h"
#include "datastorage/transfers/ChannelByteStream.h"
#include "platform/PageMemory.h"
#include "tools/demo/document/DemoDocument.h"
#include "tools/demo/document/ResultStore.h"
#include "tools/demo/image/DemoImage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A run's result as it comes back, held as the input was: each block Tendril sends for a channel
// of the image goes over that channel of the input, band by band of tile rows as its chunks
// arrive, never gathered in memory whole (each chunk copied out of the mapping and stored behind
// its arrival, ResultStore). Blocks past the image's channels (the plug-in's descriptor), and a
// block of another size than a channel's, are counted and dropped. Used by the thread that runs
// the exchange; it must outlive the run its sink serves.

namespace Vemar::Demo {

class ResultPlanes
{
public:
    // For the result of a document made of input's channels (its colours, then its alpha when it
    // has one), taken before the document takes them: the result is written over them.
    explicit ResultPlanes(const DemoImage& input);
    ~ResultPlanes();
    ResultPlanes(const ResultPlanes&) = delete;
    ResultPlanes& operator=(const ResultPlanes&) = delete;

    // Where each block goes (TessalyPeer::ResultSink).
    AdobeIFace::Tessaly::TessalyPeer::ResultSink sink();
    // Why a block was refused, which broke the exchange (memory ran out); empty when none was.
    const std::string& refusal() const { return refusal_; }
    // The image the blocks made, of input's description: it carries the input's profile only when
    // the choice kept it, the input's sRGB flag only when the file had no profile of its own, and
    // the input's PNG chunks.
    // Nothing, with the reason, when the blocks do not make one (too few, or of other sizes).
    std::optional<DemoImage> image(
        const DemoImage& input, const ProfileChoice& profile, std::size_t blocksReceived, std::string& error);

private:
    struct Block
    {
        DataStorage::DataChannel::ptr_t channel;
        std::unique_ptr<DataStorage::ChannelStreamWriter> writer;
        // The bytes taken for it so far (those stored may be fewer, the rest on their way).
        uint64_t taken = 0;
    };
    // The take for block b, of an announced size.
    AdobeIFace::Tessaly::TessalyPeer::BlockTake take(std::size_t b, uint64_t size);
    // The next count bytes of block b; false when there is no room for them.
    bool store(std::size_t b, const char* data, std::size_t count);

    QSize size_;
    DataStorage::ChannelType type_;
    uint64_t channelBytes_;
    // The band buffer of every block's writer (they store one after another).
    Platform::PageRegion bandBuffer_;
    std::vector<Block> blocks_; // one a channel of the image
    std::string refusal_;
    std::string sizeProblem_;
    // Made with the first block; before the blocks go, so that no store outlives its writer.
    std::unique_ptr<ResultStore> store_;
};

} // namespace Vemar::Demo
