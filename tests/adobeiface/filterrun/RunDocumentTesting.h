#pragma once

#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/RunDocument.h"
#include "adobeiface/interface/FilterRecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The tests' filter run over an RGB document: 8-bit samples sample(x, y, plane), the output
// starting as the input, and a filter record over the whole of it.

namespace Vemar::AdobeIFace::Testing {

template <typename Sample>
void fillRgbDocument(Stub::RunDocument& document, int32_t width, int32_t height, Sample&& sample)
{
    using namespace DataStorage;
    const ChannelSet rgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    DataPyramid input(rgb, ChannelType_u8, QSize(width, height), nullptr);
    int32_t plane = 0;
    for (ChannelId id : rgb) {
        std::vector<uint8_t> samples(std::size_t(width) * std::size_t(height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                samples[std::size_t(y) * std::size_t(width) + std::size_t(x)] = uint8_t(sample(x, y, plane));
        input.detachChannel(id)->writeRect(DataRect(0, 0, width, height), samples.data(), width);
        ++plane;
    }
    document.inputPyramid.swap(input);
    document.outputPyramid.assign(document.inputPyramid);
    document.planes = {ChannelId_Red, ChannelId_Green, ChannelId_Blue};
}

// The filter rectangle the whole document, sampling rates 1, requests past it refused, planes 0 to 2
// asked for.
inline void recordOverWholeDocument(FilterRecord& record, int32_t width, int32_t height)
{
    FilterRecordGeometry::setFilterRect(record, {0, 0, height, width});
    record.inputRate = record.maskRate = 0x10000;
    record.inputPadding = record.outputPadding = record.maskPadding = kPaddingErrorOnBounds;
    record.inHiPlane = record.outHiPlane = 2;
}

} // namespace Vemar::AdobeIFace::Testing
