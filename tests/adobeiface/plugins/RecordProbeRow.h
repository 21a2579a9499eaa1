#pragma once

#include "adobeiface/interface/FilterRecord.h"

// What the record-probe plug-in writes into the first row of plane 0 of an 8-bit document, byte
// for byte, for the tests to read back from the result.

struct RecordProbeRow
{
    uint8_t foreColor[4];
    uint8_t backColor[4];
    Vemar::AdobeIFace::RGBColor foreground;
    Vemar::AdobeIFace::RGBColor background;
    int16_t imageMode;
    int16_t filterCase;
    int16_t planes;
    int16_t inLayerPlanes;
    int16_t outLayerPlanes;
    int16_t firstChannelType;
    int16_t playInfo;
    uint8_t haveMask;
    uint8_t padding;
    int32_t depth;
    uint32_t hostSig;
    Vemar::AdobeIFace::Point wholeSize;
    int32_t compositeCount;
    int32_t redX;
    int32_t afterBigDocument;
    int32_t imageHRes;
};
