#pragma once

#include "adobeiface/interface/PluginTypes.h"

// The PICA basic suite: the plug-in's way to the host's suites and its block allocator. The
// record has no header; the procedures stand in the published order.

namespace Vemar::AdobeIFace {

struct SPBasicSuite
{
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
    SPBoolean (*IsEqual)(const char* token1, const char* token2);
    SPErr (*AllocateBlock)(int32_t size, void** block);
    SPErr (*FreeBlock)(void* block);
    SPErr (*ReallocateBlock)(void* block, int32_t newSize, void** newBlock);
    SPErr (*Undefined)();
};

} // namespace Vemar::AdobeIFace
