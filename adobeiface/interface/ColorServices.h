#pragma once

#include "adobeiface/interface/PluginTypes.h"

#include <cstdint>

// Colour services of the plug-in interface, as declared here: the filter record's colour services
// procedure with its record, and the "Photoshop ColorSpace Suite for Plug-ins" (version 1), a bare
// table of 16 procedures over colours the host names by id.

namespace Vemar::AdobeIFace {

// Colour-space codes of the interface.
enum ColorSpaceCode : int16_t
{
    kColorSpaceChosen = -1,
    kColorSpaceRGB = 0,
    kColorSpaceHSB = 1,
    kColorSpaceCMYK = 2,
    kColorSpaceLab = 3,
    kColorSpaceGray = 4,
    kColorSpaceHSL = 5,
    kColorSpaceXYZ = 6,
};

enum ColorServicesSelector : int16_t
{
    kColorServicesChooseColor = 0,
    kColorServicesConvertColor = 1,
    kColorServicesSamplePoint = 2,
    kColorServicesGetSpecialColor = 3,
};

struct ColorServicesInfo
{
    int32_t infoSize; // sizeof(ColorServicesInfo)
    int16_t selector;
    int16_t sourceSpace;
    int16_t resultSpace;
    Boolean resultGamutInfoValid;
    Boolean resultInGamut;
    void* reservedSourceSpaceInfo;
    void* reservedResultSpaceInfo;
    int16_t colorComponents[4];
    void* reserved;
    union {
        const uint8_t* pickerPrompt;
        void* globalSamplePoint;
        int32_t specialColorID;
    } selectorParameter;
};

using ColorServicesProc = OSErr (*)(ColorServicesInfo* info);

using ColorID = intptr_t;

struct CS_XYZColor
{
    uint16_t x;
    uint16_t y;
    uint16_t z;
};

struct ColorSpaceSuiteRecord
{
    SPErr (*Make)(ColorID* colorID);
    SPErr (*Delete)(ColorID colorID);
    SPErr (*StuffComponents)(ColorID colorID, int16_t colorSpace, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3);
    SPErr (*ExtractComponents)(ColorID colorID, int16_t colorSpace, uint8_t* c0, uint8_t* c1, uint8_t* c2, uint8_t* c3);
    SPErr (*StuffXYZ)(ColorID colorID, CS_XYZColor xyz);
    SPErr (*ExtractXYZ)(ColorID colorID, CS_XYZColor* xyz);
    SPErr (*Convert8)(int16_t inputSpace, int16_t outputSpace, uint8_t (*colors)[4], int16_t count);
    SPErr (*Convert16)(int16_t inputSpace, int16_t outputSpace, uint16_t (*colors)[4], int16_t count);
    SPErr (*GetNativeSpace)(ColorID colorID, int16_t* nativeSpace);
    SPErr (*IsBookColor)(ColorID colorID, Boolean* isBookColor);
    SPErr (*ExtractColorName)(ColorID colorID, void** colorName);
    SPErr (*PickColor)(ColorID* colorID, const void* promptString);
    SPErr (*Convert8to16)(const uint8_t* in, uint16_t* out, int16_t count);
    SPErr (*Convert16to8)(const uint16_t* in, uint8_t* out, int16_t count);
    SPErr (*ConvertToMonitorRGB)(int16_t inputSpace, const uint8_t (*in)[4], uint8_t (*out)[4], int16_t count);
    SPErr (*ConvertFloatTo8)(const float* in, uint8_t* out, int16_t count);
};

} // namespace Vemar::AdobeIFace
