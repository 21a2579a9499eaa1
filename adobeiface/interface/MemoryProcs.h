#pragma once

#include "adobeiface/interface/PluginTypes.h"

#include <cstdint>

// Handles, buffers and plain blocks as the plug-in interface hands them out: the filter record's
// HandleProcs and BufferProcs (each headed by {int16 version, int16 count}) and the Handle and
// Buffer suites (bare tables). Declared for this host at native width.

namespace Vemar::AdobeIFace {

using Ptr = char*;
// A handle is the address of a master-pointer entry; the entry holds the address of the bytes.
using Handle = char**;
// Buffers are named by host ids; the plug-in sees the low 32 bits.
using BufferID = intptr_t;

struct HandleProcs
{
    int16_t handleProcsVersion;
    int16_t numHandleProcs;
    Handle (*newProc)(int32_t size);
    void (*disposeProc)(Handle handle);
    int32_t (*getSizeProc)(Handle handle);
    OSErr (*setSizeProc)(Handle handle, int32_t newSize);
    Ptr (*lockProc)(Handle handle, Boolean moveHigh);
    void (*unlockProc)(Handle handle);
    void (*recoverSpaceProc)(int32_t size);
    void (*disposeRegularHandleProc)(Handle handle);
};

struct BufferProcs
{
    int16_t bufferProcsVersion;
    int16_t numBufferProcs;
    OSErr (*allocateProc)(int32_t size, BufferID* bufferID);
    Ptr (*lockProc)(BufferID bufferID, Boolean moveHigh);
    void (*unlockProc)(BufferID bufferID);
    void (*freeProc)(BufferID bufferID);
    int32_t (*spaceProc)();
    void (*reserveProc)(int32_t size);
    OSErr (*allocateProc64)(int64_t size, BufferID* bufferID);
    int64_t (*spaceProc64)();
};

// "Photoshop Handle Suite for Plug-ins", version 1.
struct HandleSuite1Record
{
    Handle (*New)(int32_t size);
    void (*Dispose)(Handle handle);
    void (*SetLock)(Handle handle, Boolean lock, Ptr* address, Boolean* oldLock);
    int32_t (*GetSize)(Handle handle);
    OSErr (*SetSize)(Handle handle, int32_t newSize);
    void (*RecoverSpace)(int32_t size);
};

// "Photoshop Handle Suite for Plug-ins", version 2.
struct HandleSuite2Record
{
    Handle (*New)(int32_t size);
    void (*Dispose)(Handle handle);
    void (*DisposeRegularHandle)(Handle handle);
    void (*SetLock)(Handle handle, Boolean lock, Ptr* address, Boolean* oldLock);
    int32_t (*GetSize)(Handle handle);
    OSErr (*SetSize)(Handle handle, int32_t newSize);
    void (*RecoverSpace)(int32_t size);
};

// "Photoshop Buffer Suite for Plug-ins", version 1.
struct BufferSuite1Record
{
    Ptr (*New)(uint32_t* requestedSize, uint32_t minimumSize);
    void (*Dispose)(Ptr* buffer);
    uint32_t (*GetSize)(Ptr buffer);
    uint32_t (*GetSpace)();
};

} // namespace Vemar::AdobeIFace
