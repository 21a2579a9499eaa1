#pragma once

#include "datastorage/geometry/DataRect.h"

#include <cstdint>
#include <optional>

// Rectangle steps of the plug-in's requests: scaling by a sampling rate, the pieces of a request
// that the image does not cover, and the padding of those pieces in a buffer.

namespace Vemar::AdobeIFace::Stub {

// Each edge times the factor, rounded half away from zero; nothing when an edge leaves int32.
std::optional<DataStorage::DataRect> ScaledRect(const DataStorage::DataRect& rect, double factor);

// The pieces of r outside v, at most four (top band, left part, right part, bottom band); none
// when either is empty or they are equal.
int32_t SubtractedRects(const DataStorage::DataRect& r, const DataStorage::DataRect& v, DataStorage::DataRect out[4]);

// Fills the pieces of R outside V in a buffer whose first byte is R's top-left pixel: padding 0 or
// more sets every byte to its low byte, -1 repeats the nearest pixel of V, other values leave them.
void FillPadding(uint8_t* buffer, const DataStorage::DataRect& r, const DataStorage::DataRect& v, int16_t padding,
    int32_t columnBytes, int32_t rowBytes);

} // namespace Vemar::AdobeIFace::Stub
