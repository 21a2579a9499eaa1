#pragma once

#include "adobeiface/interface/MemoryProcs.h"
#include "adobeiface/interface/PluginTypes.h"

#include <cstdint>

// Properties and resources: the filter record's PropertyProcs and ResourceProcs (each headed by
// {int16 version, int16 count}) and the Property suite, which is the two property procedures
// without the header. Property keys are four-character codes read as big-endian numbers.

namespace Vemar::AdobeIFace {

struct PropertyProcs
{
    int16_t propertyProcsVersion;
    int16_t numPropertyProcs;
    OSErr (*getPropertyProc)(
        uint32_t signature, uint32_t key, int32_t index, intptr_t* simpleProperty, Handle* complexProperty);
    OSErr (*setPropertyProc)(
        uint32_t signature, uint32_t key, int32_t index, intptr_t simpleProperty, Handle complexProperty);
};

// "Photoshop Property Suite for Plug-ins": the two property procedures without the header.
struct PropertySuite1Record
{
    OSErr (*getPropertyProc)(
        uint32_t signature, uint32_t key, int32_t index, intptr_t* simpleProperty, Handle* complexProperty);
    OSErr (*setPropertyProc)(
        uint32_t signature, uint32_t key, int32_t index, intptr_t simpleProperty, Handle complexProperty);
};

struct ResourceProcs
{
    int16_t resourceProcsVersion;
    int16_t numResourceProcs;
    int16_t (*countProc)(uint32_t ofType);
    Handle (*getProc)(uint32_t ofType, int16_t index);
    void (*deleteProc)(uint32_t ofType, int16_t index);
    OSErr (*addProc)(uint32_t ofType, Handle data);
};

} // namespace Vemar::AdobeIFace
