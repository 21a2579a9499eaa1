#pragma once

#include "adobeiface/interface/PluginGeometry.h"
#include "adobeiface/interface/PluginTypes.h"

#include <cstdint>

// The user-interface hooks of the plug-in interface, as declared here: the pixel map a plug-in
// draws with its chain of masks, the drawing surface this host takes as the device context, and
// the "Photoshop UIHooks Suite for Plug-ins" (a bare table of 10 procedures, versions up to 3).

namespace Vemar::AdobeIFace {

struct PSPixelMask
{
    PSPixelMask* next;
    void* maskData; // 8-bit samples
    int32_t rowBytes;
    int32_t colBytes;
    int32_t maskDescription; // kPixelMaskInverted: 0 shows the pixel, 255 hides it
};

constexpr int32_t kPixelMaskInverted = 4;

struct PSPixelMap
{
    int32_t version; // 0 has no masks
    VRect bounds;
    int32_t imageMode;
    int32_t rowBytes;
    int32_t colBytes;
    int32_t planeBytes;
    void* baseAddr;
    // Version 1 on:
    void* mat;
    PSPixelMask* masks;
    int32_t maskPhaseRow;
    int32_t maskPhaseCol;
};

// Image modes of the interface.
enum PluginImageMode : int32_t
{
    kImageModeBitmap = 0,
    kImageModeGrayScale = 1,
    kImageModeIndexedColor = 2,
    kImageModeRGBColor = 3,
    kImageModeCMYKColor = 4,
    kImageModeHSLColor = 5,
    kImageModeHSBColor = 6,
    kImageModeMultichannel = 7,
    kImageModeDuotone = 8,
    kImageModeLabColor = 9,
    kImageModeGray16 = 10,
    kImageModeRGB48 = 11,
    kImageModeLab48 = 12,
    kImageModeCMYK64 = 13,
    kImageModeDeepMultichannel = 14,
    kImageModeDuotone16 = 15,
    kImageModeRGB96 = 16,
    kImageModeGray32 = 17,
};

// The device context of this host's pixel display: the plug-in passes a pointer to a surface it
// owns, and DisplayPixels copies its converted picture into it at (dstCol, dstRow), clipped to the
// surface. Pixels are 8-bit blue, green, red in that order, then a fourth byte (set to 255) in the
// 32-bit format.
struct DisplaySurface
{
    int32_t version; // kDisplaySurfaceVersion
    int32_t width;
    int32_t height;
    int32_t rowBytes;
    int32_t pixelFormat; // kDisplaySurfaceBGR24 or kDisplaySurfaceBGRA32
    int32_t hResolution; // dots per inch
    int32_t vResolution;
    uint8_t* pixels; // the top row first
};

constexpr int32_t kDisplaySurfaceVersion = 1;
constexpr int32_t kDisplaySurfaceBGR24 = 24;
constexpr int32_t kDisplaySurfaceBGRA32 = 32;

struct UIHooksSuiteRecord
{
    void (*ProcessEvent)(void* event);
    OSErr (*DisplayPixels)(
        const PSPixelMap* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, void* platformContext);
    void (*Progress)(int32_t done, int32_t total);
    Boolean (*TestAbort)();
    intptr_t (*MainAppWindow)();
    SPErr (*SetCursor)(void* cursor);
    uint32_t (*TickCount)();
    SPErr (*Unnamed7)();
    SPErr (*Unnamed8)();
    SPErr (*Unnamed9)();
};

} // namespace Vemar::AdobeIFace
