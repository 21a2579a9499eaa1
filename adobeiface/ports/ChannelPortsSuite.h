#pragma once

#include "adobeiface/interface/ChannelPorts.h"

// The "Photoshop ChannelPorts Suite for Plug-ins" (versions up to 3) and the filter record's
// channel-port procedures over the broker's port map. Ports name one channel of one pyramid:
// the document's channels (made by the document description) and pyramids of the plug-in's own
// (New, Dispose). The procedures that touch the map hold ApiLock, apart from the tile layout, the
// read and write tests and the scaled read: the plug-in's threads call those side by side and
// beside New and Dispose on another thread, safe through the port map's own lock. A request the
// image store refuses (an impossible size) gives -1. Memory that runs out during a call, or a
// failed store of the run's outputs met when the ports are settled, gives -1 too and is kept by
// the callback boundary: the run fails once the plug-in returns. Nothing is thrown into the
// plug-in. Every read or write of pixels tells the run (HostLink::portPixelsTouched), and a write
// holds the run's write turn (HostLink::portWriteTurn) so that no store of its outputs writes
// beside it.

namespace Vemar::AdobeIFace {

const void* GetChannelPortsSuite();
const ChannelPortProcs* GetChannelPortProcs();

namespace ChannelPortsSuite {
SPErr CountLevels(PIChannelPort port, int32_t* count);
SPErr GetDepth(PIChannelPort port, int32_t level, int32_t* depth);
SPErr GetDataBounds(PIChannelPort port, int32_t level, VRect* bounds);
SPErr GetWriteLimits(PIChannelPort port, int32_t level, VRect* writeBounds);
SPErr GetTileLayout(PIChannelPort port, int32_t level, VPoint* tileOrigin, VPoint* tileSize);
SPErr CanRead(PIChannelPort port, Boolean* canRead);
SPErr CanWrite(PIChannelPort port, Boolean* canWrite);
SPErr ReadPixelsFromLevel(PIChannelPort port, int32_t level, VRect* rect, const PixelMemoryDesc* destination);
SPErr WritePixelsToBaseLevel(PIChannelPort port, VRect* rect, const PixelMemoryDesc* source);
SPErr ReadScaledPixels(PIChannelPort port, VRect* area, const PSScaling* scaling, const PixelMemoryDesc* destination);
SPErr FindSourceForScaledRead(PIChannelPort port, const VRect* rect, const void* scaling, int32_t value, int32_t* level,
    VRect* sourceRect, VRect* levelBounds);
// A port over a new pyramid of (right, bottom) of rect, depth 8, 16 or 32 (else 'Parm').
SPErr New(PIChannelPort* port, const VRect* rect, int32_t depth);
SPErr Dispose(PIChannelPort port);
} // namespace ChannelPortsSuite

} // namespace Vemar::AdobeIFace
