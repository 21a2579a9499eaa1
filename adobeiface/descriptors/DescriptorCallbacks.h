#pragma once

#include "adobeiface/interface/DescriptorProcs.h"

// The plug-in-facing descriptor procedures: the filter record's write and read procedure records,
// the ActionDescriptor suite, the descriptor registry suite (over messages 4018, 4019, 4020 and
// 3018 to Tessaly) and the action-control suites' empty-descriptor maker. Each is a callback
// boundary: nothing it calls reaches the plug-in as an exception.

namespace Vemar::AdobeIFace {

const WriteDescriptorProcs* GetWriteDescriptorProcs();
const ReadDescriptorProcs* GetReadDescriptorProcs();
const void* GetActionDescriptorSuite();
const void* GetDescriptorRegistrySuite();
const void* GetActionControlSuite(); // 8 procedures, slot 1 NewEmptyDescriptor
const void* GetBasicActionControlSuite(); // 4 procedures, slot 0 NewEmptyDescriptor

namespace ActionControlSuite {
// A new empty descriptor, registered under ApiLock.
SPErr NewEmptyDescriptor(PIActionDescriptor* descriptor);
} // namespace ActionControlSuite

// Each a conversation with Tessaly (TalkToTessaly), without ApiLock; -1 after the plug-in's run.
namespace DescriptorRegistrySuite {
// Reads the descriptor under ApiLock before the talk.
SPErr Register(const char* key, PIActionDescriptor descriptor, Boolean isPersistent);
SPErr Erase(const char* key);
// Registers the descriptor it brings under ApiLock after the talk.
SPErr Get(const char* key, PIActionDescriptor* descriptor);
} // namespace DescriptorRegistrySuite

} // namespace Vemar::AdobeIFace
