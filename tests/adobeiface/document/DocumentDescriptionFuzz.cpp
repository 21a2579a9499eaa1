// Fuzz target: the document description stream of message 3019. Whatever the bytes, the parse
// either refuses them with a reason or leaves a description whose derived rectangles lie inside
// the working area and whose serial form reads back the same; nothing reads outside the block.

#include "adobeiface/document/HostDocumentInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

using namespace Vemar::AdobeIFace::Stub;
using Vemar::DataStorage::DataRect;

namespace {

bool inside(const DataRect& r, const DataRect& w)
{
    const int64_t width = w.width();
    const int64_t height = w.height();
    return r.isEmpty() || (r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    HostDocumentInfo info;
    if (!info.parse(data, size)) {
        if (info.error().empty())
            std::abort();
        return 0;
    }
    const DataRect w = info.workingArea();
    if (w.isEmpty() || !inside(info.maskRect(), w) || !inside(info.transparencyRect(), w))
        std::abort();
    bool invert = false;
    try {
        info.planeList(invert);
    } catch (const std::runtime_error&) {
        // No plane list fits the channels: the host refuses the document.
    }
    std::vector<uint8_t> again;
    info.serialize(again);
    HostDocumentInfo reread;
    if (!reread.parse(again) || reread.elementType != info.elementType || reread.imageChannels != info.imageChannels
        || !(reread.workingArea() == w) || reread.title != info.title)
        std::abort();
    return 0;
}
