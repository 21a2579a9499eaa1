#pragma once

#include "adobeiface/interface/PluginGeometry.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/ChannelType.h"

#include <cstdint>

// Samples as the plug-in sees them and the fixed maps between this program's identifiers and the
// plug-in interface's constants. The plug-in's ranges ("host" in these names) are 8-bit 0..255,
// 16-bit 0..32768 (32768 is full scale) and float 0..1; the image store's are 8-bit 0..255, 16-bit
// 0..65535 and float 0..1. Type codes are the element types -1, -2, -3 on both sides.
//
// Float samples going to 8 or 16 bits are clamped to the range, NaN to 0, on every path, like every
// other conversion of the image store; pairs of equal range go through the image store's element
// conversions (SSE2 row converters where the processor has them).

namespace Vemar::AdobeIFace::Stub {

// count own samples into host samples, and back. An unknown type logs "Unknown host channel
// type: %d\n" (checked first) or "Unknown vemar channel type: %d\n" and returns false with the
// target untouched.
bool ConvertToHostSamples(void* target, const void* source, int32_t hostType, int32_t ownType, int32_t count);
bool ConvertFromHostSamples(void* target, const void* source, int32_t ownType, int32_t hostType, int32_t count);

// In place: own samples to full scale minus the sample; host samples the same in the host range.
bool InvertSamples(void* buffer, int32_t ownType, int32_t count);
bool InvertHostSamples(void* buffer, int32_t hostType, int32_t count);

// The colour-space suite's converters; always true.
bool Samples8_To_Host16(uint16_t* target, const uint8_t* source, int32_t count);
bool HostSamples16_To_8(uint8_t* target, const uint16_t* source, int32_t count);
bool FloatSamples_To_8(uint8_t* target, const float* source, int32_t count);

// Bits per sample: 8 << ~t for the numeric types, a raw size as it is; type 0 throws
// std::runtime_error "Vemar::AdobeIFace::Stub::ChannelType_To_Depth".
int32_t ChannelType_To_Depth(DataStorage::ChannelType type);

// The plug-in's image mode for a document's channels and element type (0 when it has none).
int32_t ImageModeForChannels(DataStorage::ChannelSet channels, DataStorage::ChannelType type);

// The plug-in's channel type of a channel (0 for channels it has no type for).
int32_t ChannelId_To_PlugInChannelType(DataStorage::ChannelId id);

// A colour model's colour channels in order, then Alpha; 0 past the list or for another model.
DataStorage::ChannelId ColorModel_To_ChannelId(DataStorage::ColorModel model, int32_t index);
int32_t ColorModel_To_ChannelCount(DataStorage::ColorModel model);

// Colour-services spaces (-1 chosen, 0 RGB, 1 HSB, 2 CMYK, 3 Lab, 4 Gray, 5 HSL, 6 XYZ).
DataStorage::ColorModel ColorSpace_To_ColorModel(int32_t space);
int32_t ColorSpace_To_ComponentCount(int32_t space);
DataStorage::ChannelType SampleBytes_To_ChannelType(int32_t bytes);

VRect DataRect_To_VRect(const DataStorage::DataRect& rect);
DataStorage::DataRect VRect_To_DataRect(const VRect& rect);

} // namespace Vemar::AdobeIFace::Stub
