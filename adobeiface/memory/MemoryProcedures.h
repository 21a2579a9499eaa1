#pragma once

#include "adobeiface/interface/MemoryProcs.h"

// The handle and buffer procedures a plug-in calls, the records and suites that carry them, and
// the resets of both stores at the end of a run. Every procedure is a callback boundary, and once
// the run is closed answers as when memory runs out (no handle, size 0, -108, no address) and
// touches nothing (RunCallback).

namespace Vemar::AdobeIFace {

const HandleProcs* GetHandleProcs();
const BufferProcs* GetBufferProcs();
const void* GetHandleSuite1();
const void* GetHandleSuite2();
const void* GetBufferSuite1();

// Called when the plug-in is unloaded (no lock: no plug-in call is in progress).
void ResetHandleTable();
void ResetBufferTable();
// Both resets.
void ResetPluginMemory();

namespace HandleProcedures {
Handle newProc(int32_t size);
void disposeProc(Handle handle);
int32_t getSizeProc(Handle handle);
OSErr setSizeProc(Handle handle, int32_t newSize);
Ptr lockProc(Handle handle, Boolean moveHigh);
void unlockProc(Handle handle);
void recoverSpaceProc(int32_t size);
// HandleSuite1::SetLock.
void SetLock(Handle handle, Boolean lock, Ptr* address, Boolean* oldLock);
} // namespace HandleProcedures

namespace BufferProcedures {
OSErr allocateProc(int32_t size, BufferID* bufferID);
Ptr lockProc(BufferID bufferID, Boolean moveHigh);
void unlockProc(BufferID bufferID);
void freeProc(BufferID bufferID);
int32_t spaceProc();
void reserveProc(int32_t size);
OSErr allocateProc64(int64_t size, BufferID* bufferID);
int64_t spaceProc64();
} // namespace BufferProcedures

namespace BufferSuite {
Ptr New(uint32_t* requestedSize, uint32_t minimumSize);
void Dispose(Ptr* buffer);
uint32_t GetSize(Ptr buffer);
uint32_t GetSpace();
} // namespace BufferSuite

} // namespace Vemar::AdobeIFace
