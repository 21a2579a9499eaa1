#pragma once

#include "adobeiface/interface/SPBasicSuite.h"

// The host's basic suite: suite lookup, release, token comparison and the block allocator.

namespace Vemar::AdobeIFace {

// The process-wide record the filter and about records carry.
SPBasicSuite* GetSPBasicSuite();

// Looks the suite up in the suite table: the first row whose name matches byte for byte and
// whose version test passes. A name that is not served, or a version its row refuses, is logged
// and answered '!IMP' with the output untouched; a null name or output is 'Parm'.
SPErr AcquireSuite(const char* name, int32_t version, const void** suite);

namespace BasicSuite {
SPErr ReleaseSuite(const char* name, int32_t version);
SPBoolean IsEqual(const char* token1, const char* token2);
SPErr AllocateBlock(int32_t size, void** block);
SPErr FreeBlock(void* block);
SPErr ReallocateBlock(void* block, int32_t newSize, void** newBlock);
SPErr Undefined();
} // namespace BasicSuite

} // namespace Vemar::AdobeIFace
