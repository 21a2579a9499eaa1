#pragma once

#include "adobeiface/interface/PluginTypes.h"

#include <cstdint>

// "AS ZString Suite", version 1: reference-counted Unicode strings named by host ids (the plug-in
// sees their low 32 bits). A bare table of 23 procedures; the romanisations and accelerator
// removal answer '!IMP'.

namespace Vemar::AdobeIFace {

using ASZString = intptr_t;

struct ZStringSuiteRecord
{
    SPErr (*MakeFromUnicode)(const uint16_t* src, uint32_t byteCount, ASZString* newZString);
    SPErr (*MakeFromCString)(const char* src, uint32_t byteCount, ASZString* newZString);
    SPErr (*MakeFromPascalString)(const uint8_t* src, uint32_t byteCount, ASZString* newZString);
    SPErr (*MakeRomanizationOfInteger)(int32_t value, ASZString* newZString);
    SPErr (*MakeRomanizationOfFixed)(
        int32_t value, int16_t places, Boolean trim, Boolean isSigned, ASZString* newZString);
    SPErr (*MakeRomanizationOfDouble)(double value, ASZString* newZString);
    ASZString (*GetEmpty)();
    SPErr (*Copy)(ASZString source, ASZString* copy);
    SPErr (*Replace)(ASZString zstr, uint32_t index, ASZString replacement);
    SPErr (*TrimEllipsis)(ASZString zstr);
    SPErr (*TrimSpaces)(ASZString zstr);
    SPErr (*RemoveAccelerators)(ASZString zstr);
    SPErr (*AddRef)(ASZString zstr);
    SPErr (*Release)(ASZString zstr);
    Boolean (*IsAllWhiteSpace)(ASZString zstr);
    Boolean (*IsEmpty)(ASZString zstr);
    Boolean (*WillReplace)(ASZString zstr, uint32_t index);
    uint32_t (*LengthAsUnicodeCString)(ASZString zstr);
    SPErr (*AsUnicodeCString)(ASZString zstr, uint16_t* str, uint32_t strSize, Boolean checkStrSize);
    uint32_t (*LengthAsCString)(ASZString zstr);
    SPErr (*AsCString)(ASZString zstr, char* str, uint32_t strSize, Boolean checkStrSize);
    uint32_t (*LengthAsPascalString)(ASZString zstr);
    SPErr (*AsPascalString)(ASZString zstr, uint8_t* str, uint32_t strSize, Boolean checkStrSize);
};

} // namespace Vemar::AdobeIFace
