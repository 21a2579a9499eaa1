#pragma once

#include "adobeiface/interface/PluginGeometry.h"
#include "adobeiface/interface/PluginTypes.h"

#include <cstdint>

// Channel ports of the plug-in interface, as declared here: the memory description of the
// plug-in's pixels, the scaling of a scaled read, the filter record's three channel-port
// procedures and the "Photoshop ChannelPorts Suite for Plug-ins" (a bare table of 22 procedures).
// A port is a host id; the plug-in sees its low 32 bits.

namespace Vemar::AdobeIFace {

using PIChannelPort = intptr_t;

// The plug-in's pixels: data + bitOffset / 8 is the first sample; rows rowBits apart, columns
// colBits apart, samples of depth bits.
struct PixelMemoryDesc
{
    void* data;
    int32_t rowBits;
    int32_t colBits;
    int32_t bitOffset;
    int32_t depth;
};

struct PSScaling
{
    VRect sourceRect;
    VRect destinationRect;
};

struct ChannelPortProcs
{
    int16_t channelPortProcsVersion; // 1
    int16_t numChannelPortProcs; // 3
    SPErr (*readPixelsProc)(PIChannelPort port, const PSScaling* scaling, const VRect* writeRect,
        const PixelMemoryDesc* destination, VRect* wroteRect);
    SPErr (*writeBasePixelsProc)(PIChannelPort port, VRect* writeRect, const PixelMemoryDesc* source);
    SPErr (*readPortForWritePortProc)(PIChannelPort* readPort, PIChannelPort writePort);
};

struct ChannelPortsSuiteRecord
{
    SPErr (*CountLevels)(PIChannelPort port, int32_t* count);
    SPErr (*GetDepth)(PIChannelPort port, int32_t level, int32_t* depth);
    SPErr (*GetDataBounds)(PIChannelPort port, int32_t level, VRect* bounds);
    SPErr (*GetWriteLimits)(PIChannelPort port, int32_t level, VRect* writeBounds);
    SPErr (*GetTileLayout)(PIChannelPort port, int32_t level, VPoint* tileOrigin, VPoint* tileSize);
    SPErr (*Unnamed5)();
    SPErr (*Unnamed6)();
    SPErr (*CanRead)(PIChannelPort port, Boolean* canRead);
    SPErr (*CanWrite)(PIChannelPort port, Boolean* canWrite);
    SPErr (*ReadPixelsFromLevel)(PIChannelPort port, int32_t level, VRect* rect, const PixelMemoryDesc* destination);
    SPErr (*WritePixelsToBaseLevel)(PIChannelPort port, VRect* rect, const PixelMemoryDesc* source);
    SPErr (*ReadScaledPixels)(
        PIChannelPort port, VRect* area, const PSScaling* scaling, const PixelMemoryDesc* destination);
    SPErr (*FindSourceForScaledRead)(PIChannelPort port, const VRect* rect, const void* scaling, int32_t value,
        int32_t* level, VRect* sourceRect, VRect* levelBounds);
    SPErr (*New)(PIChannelPort* port, const VRect* rect, int32_t depth);
    SPErr (*Dispose)(PIChannelPort port);
    SPErr (*Unnamed15)();
    SPErr (*Unnamed16)();
    SPErr (*Unnamed17)();
    SPErr (*Unnamed18)();
    SPErr (*Unnamed19)();
    SPErr (*Unnamed20)();
    SPErr (*Unnamed21)();
};

} // namespace Vemar::AdobeIFace
