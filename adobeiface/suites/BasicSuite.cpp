#include "adobeiface/suites/BasicSuite.h"

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/GuardedProc.h"
#include "adobeiface/memory/SizedBlock.h"
#include "adobeiface/suites/SuiteTable.h"

#include <QtGlobal>
#include <cstring>

namespace Vemar::AdobeIFace {

SPBasicSuite* GetSPBasicSuite()
{
    namespace B = BasicSuite;
    // A fault in a procedure answers a failure; in the allocator it can only be exhausted memory.
    static SPBasicSuite suite = {
        Guarded<&AcquireSuite, kResultFailure>,
        Guarded<&B::ReleaseSuite, kResultFailure>,
        Guarded<&B::IsEqual, 0>,
        Guarded<&B::AllocateBlock, kSPOutOfMemoryError>,
        Guarded<&B::FreeBlock, kResultFailure>,
        Guarded<&B::ReallocateBlock, kSPOutOfMemoryError>,
        Guarded<&B::Undefined, kResultFailure>,
    };
    return &suite;
}

SPErr AcquireSuite(const char* name, int32_t version, const void** suite)
{
    ApiLock lock;
    if (name == nullptr || suite == nullptr)
        return kSPBadParameterError;
    for (const SuiteTableEntry& row : SuiteTable()) {
        if (std::strcmp(row.name, name) != 0 || !row.accepts(version))
            continue;
        const void* record = row.record();
        if (record == nullptr)
            break; // the row's suite is not built yet
        *suite = record;
        return kResultNoError;
    }
    qCritical("AcquireSuite( char* name = \"%s\" ) : Unimplemented", name);
    return kSPUnimplementedError;
}

namespace BasicSuite {

SPErr ReleaseSuite(const char*, int32_t)
{
    ApiLock lock;
    return kResultNoError;
}

SPBoolean IsEqual(const char* token1, const char* token2)
{
    ApiLock lock;
    if (token1 == nullptr || token2 == nullptr)
        return token1 == token2 ? 1 : 0;
    return std::strcmp(token1, token2) == 0 ? 1 : 0;
}

SPErr AllocateBlock(int32_t size, void** block)
{
    ApiLock lock;
    if (block == nullptr)
        return kSPBadParameterError;
    // A negative size is a request no allocator can meet.
    *block = size < 0 ? nullptr : AllocateSizedBlock(static_cast<uint32_t>(size));
    return *block != nullptr ? kResultNoError : kSPOutOfMemoryError;
}

SPErr FreeBlock(void* block)
{
    ApiLock lock;
    if (block == nullptr)
        return kSPBadParameterError;
    FreeSizedBlock(block);
    return kResultNoError;
}

SPErr ReallocateBlock(void* block, int32_t newSize, void** newBlock)
{
    ApiLock lock;
    if (block == nullptr || newBlock == nullptr)
        return kSPBadParameterError;
    *newBlock = newSize < 0 ? nullptr : ReallocateSizedBlock(block, static_cast<uint32_t>(newSize));
    return *newBlock != nullptr ? kResultNoError : kSPOutOfMemoryError;
}

SPErr Undefined()
{
    return kResultNoError;
}

} // namespace BasicSuite
} // namespace Vemar::AdobeIFace
