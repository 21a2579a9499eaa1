/*
 * Carries the plug-in's memory calls to the handle table, the buffer table and the size-prefixed
 * blocks. Procedures that touch memory enter RunCallback first and take ApiLock inside it, then
 * turn a missing record or std::bad_alloc into a result code, null or 0. Handles and buffers stay
 * in their tables until disposed, freed or reset; BufferSuite blocks are in neither table, so only
 * Dispose gives them back. The Get functions return static records, whose addresses stay good for
 * the life of the process.
 */
#include "adobeiface/memory/MemoryProcedures.h"

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/NewPortId.h"
#include "adobeiface/memory/BufferTable.h"
#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/memory/SizedBlock.h"

#include <new>

namespace Vemar::AdobeIFace {
namespace {

// A fixed answer, not a measurement: 1,073,741,824 fits int32_t, uint32_t and int64_t alike, so
// all three space procedures can report it unchanged.
constexpr int32_t kReportedSpace = 0x40000000;

// Narrows the plug-in's id to 32 bits and has WidenPortId turn that into the table's 64-bit key.
// Lock, unlock and free must all look up through this, or they could miss the record.
int64_t bufferKey(BufferID id)
{
    return WidenPortId(static_cast<int32_t>(id));
}

OSErr allocateBuffer(int64_t size, BufferID* bufferID)
{
    return RunCallback<OSErr>(kResultMemFullErr, [&]() -> OSErr {
        ApiLock lock;
        // Checked before allocating, because a buffer whose id cannot be returned could never be
        // freed by the plug-in.
        if (bufferID == nullptr)
            return kResultParamErr;
        try {
            *bufferID = static_cast<BufferID>(Buffers().allocate(size));
            return kResultNoError;
        } catch (const std::bad_alloc&) {
            *bufferID = 0;
            // Also the answer for a negative or too large size, which the table reports as
            // std::bad_alloc; the id is then 0.
            return kResultMemFullErr;
        }
    });
}

} // namespace

namespace HandleProcedures {

Handle newProc(int32_t size)
{
    return RunCallback<Handle>(nullptr, [&] {
        ApiLock lock;
        // A negative size stays negative when widened to int64_t, and the table answers it with
        // null.
        return Handles().Allocate(size);
    });
}

void disposeProc(Handle handle)
{
    RunCallback([&] {
        ApiLock lock;
        // Null, unknown and already disposed handles are ignored. As entries are not reused before
        // a reset, a second dispose cannot hit a newer handle.
        Handles().dispose(handle);
    });
}

int32_t getSizeProc(Handle handle)
{
    return RunCallback<int32_t>(0, [&] {
        ApiLock lock;
        // An unknown handle and an empty one both answer 0, so the size alone cannot tell them
        // apart.
        return Handles().recordedSize(handle);
    });
}

OSErr setSizeProc(Handle handle, int32_t newSize)
{
    return RunCallback<OSErr>(kResultMemFullErr, [&]() -> OSErr {
        ApiLock lock;
        HandleRecord* record = Handles().find(handle);
        if (record == nullptr)
            return kResultParamErr;
        try {
            // The bytes may move here, so an address the plug-in got earlier can be dead
            // afterwards; it has to read the new one through the handle.
            Handles().resize(*record, handle, newSize);
        } catch (const std::bad_alloc&) {
            return kResultMemFullErr;
        }
        return kResultNoError;
    });
}

Ptr lockProc(Handle handle, Boolean)
{
    return RunCallback<Ptr>(nullptr, [&] {
        ApiLock lock;
        return Handles().lock(handle);
    });
}

void unlockProc(Handle handle)
{
    RunCallback([&] {
        ApiLock lock;
        Handles().unlock(handle);
    });
}

void recoverSpaceProc(int32_t) { }

void SetLock(Handle handle, Boolean lock, Ptr* address, Boolean* oldLock)
{
    RunCallback([&] {
        // The table is shared with every other thread of the plug-in's, as for the other procedures.
        ApiLock apiLock;
        HandleRecord* record = Handles().find(handle);
        // Must be read before the lock state changes below, or it would report the new state. An
        // unknown handle reports 0.
        if (oldLock != nullptr)
            *oldLock = record != nullptr && record->locked ? 1 : 0;
        if (lock != 0) {
            // Nothing is locked unless the caller takes the address.
            if (address != nullptr)
                *address = Handles().lock(handle);
        } else {
            Handles().unlock(handle);
            if (address != nullptr)
                *address = nullptr;
        }
    });
}

} // namespace HandleProcedures

namespace BufferProcedures {

OSErr allocateProc(int32_t size, BufferID* bufferID)
{
    return allocateBuffer(size, bufferID);
}

// The plug-in's 64-bit size is taken whole: a size beyond the int32 range is memory no buffer can
// have, never its low 32 bits.
OSErr allocateProc64(int64_t size, BufferID* bufferID)
{
    return allocateBuffer(size, bufferID);
}

Ptr lockProc(BufferID bufferID, Boolean)
{
    return RunCallback<Ptr>(nullptr, [&]() -> Ptr {
        ApiLock lock;
        BufferRecord* record = Buffers().find(bufferKey(bufferID));
        if (record == nullptr)
            return nullptr;
        // Locks nest: after two locks, one unlock leaves the count at 1. An empty buffer is
        // counted too, although its address is null.
        ++record->lockCount;
        return record->bytes.empty() ? nullptr : record->bytes.data();
    });
}

void unlockProc(BufferID bufferID)
{
    RunCallback([&] {
        ApiLock lock;
        BufferRecord* record = Buffers().find(bufferKey(bufferID));
        // Surplus unlocks are ignored, so the count does not go below 0.
        if (record != nullptr && record->lockCount > 0)
            --record->lockCount;
    });
}

void freeProc(BufferID bufferID)
{
    RunCallback([&] {
        ApiLock lock;
        Buffers().erase(bufferKey(bufferID));
    });
}

int32_t spaceProc()
{
    return kReportedSpace;
}

void reserveProc(int32_t) { }

int64_t spaceProc64()
{
    return kReportedSpace;
}

} // namespace BufferProcedures

namespace BufferSuite {

Ptr New(uint32_t* requestedSize, uint32_t minimumSize)
{
    return RunCallback<Ptr>(nullptr, [&]() -> Ptr {
        ApiLock lock;
        if (requestedSize == nullptr)
            return nullptr;
        // The wish comes first and the minimum is only the fallback. Asked for 8000 with a minimum
        // of 1000, success leaves *requestedSize at 8000; if only the second try works, it becomes
        // 1000, which tells the plug-in what it got.
        if (void* block = AllocateSizedBlock(*requestedSize))
            return static_cast<Ptr>(block);
        void* block = AllocateSizedBlock(minimumSize);
        if (block == nullptr)
            return nullptr;
        *requestedSize = minimumSize;
        return static_cast<Ptr>(block);
    });
}

void Dispose(Ptr* buffer)
{
    RunCallback([&] {
        ApiLock lock;
        // Blocks of 0 bytes are real allocations too and are freed like the others.
        if (buffer != nullptr && *buffer != nullptr)
            FreeSizedBlock(*buffer);
    });
}

uint32_t GetSize(Ptr buffer)
{
    return RunCallback<uint32_t>(0, [&] {
        ApiLock lock;
        return SizedBlockSize(buffer);
    });
}

uint32_t GetSpace()
{
    return RunCallback<uint32_t>(0, [&] {
        ApiLock lock;
        return static_cast<uint32_t>(kReportedSpace);
    });
}

} // namespace BufferSuite

const HandleProcs* GetHandleProcs()
{
    using namespace HandleProcedures;
    // The order is the record's field order. disposeProc and unlockProc have the same signature,
    // so swapping them would still compile.
    static const HandleProcs procs
        = {1, 8, newProc, disposeProc, getSizeProc, setSizeProc, lockProc, unlockProc, recoverSpaceProc, disposeProc};
    return &procs;
}

const BufferProcs* GetBufferProcs()
{
    using namespace BufferProcedures;
    static const BufferProcs procs
        = {2, 8, allocateProc, lockProc, unlockProc, freeProc, spaceProc, reserveProc, allocateProc64, spaceProc64};
    return &procs;
}

const void* GetHandleSuite1()
{
    using namespace HandleProcedures;
    static const HandleSuite1Record suite = {newProc, disposeProc, SetLock, getSizeProc, setSizeProc, recoverSpaceProc};
    return &suite;
}

const void* GetHandleSuite2()
{
    using namespace HandleProcedures;
    // Unlike the first suite, this record has two neighbouring dispose slots, and the same
    // procedure serves both.
    static const HandleSuite2Record suite
        = {newProc, disposeProc, disposeProc, SetLock, getSizeProc, setSizeProc, recoverSpaceProc};
    return &suite;
}

const void* GetBufferSuite1()
{
    static const BufferSuite1Record suite
        = {BufferSuite::New, BufferSuite::Dispose, BufferSuite::GetSize, BufferSuite::GetSpace};
    return &suite;
}

void ResetHandleTable()
{
    Handles().reset();
}

void ResetBufferTable()
{
    Buffers().reset();
}

void ResetPluginMemory()
{
    ResetHandleTable();
    ResetBufferTable();
}

} // namespace Vemar::AdobeIFace
