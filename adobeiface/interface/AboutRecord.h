#pragma once

#include "adobeiface/interface/SPBasicSuite.h"

#include <cstdint>

// The parameter block of the about selector.

namespace Vemar::AdobeIFace {

// What platformData points to: the window the about box belongs to.
struct PlatformData
{
    intptr_t hwnd;
};

struct AboutRecord
{
    void* platformData;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    char reserved[244];
};

} // namespace Vemar::AdobeIFace
