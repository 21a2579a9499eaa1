#pragma once

#include "adobeiface/interface/PluginTypes.h"

// Suites the host hands out whose procedures answer '!IMP' (apart from the plug-in file query of
// the SP Plug-ins suite, which asks Tessaly in a conversation (TalkToTessaly), without ApiLock).
// Any thread.

namespace Vemar::AdobeIFace {

// The plug-in interface's Windows file record: a path buffer of 300 bytes.
struct SPPlatformFileSpecification
{
    char path[300];
};

const void* GetSPAccessSuite(); // 12 procedures
const void* GetBlockDebugSuite(); // 5 procedures
const void* GetSPPluginsSuite(); // 28 procedures, slot 8 the file query

namespace SPPluginsSuite {
// Asks Tessaly for the plug-in's file (message 4021) and copies the 1 to 300 bytes of its answer
// to the start of fileSpec; -1 for an empty or longer answer, and after the plug-in's run (Tessaly
// is not asked then); '!IMP' for a non-null plug-in reference; 'Parm' for a null fileSpec.
SPErr GetPluginFileSpecification(void* plugin, SPPlatformFileSpecification* fileSpec);
} // namespace SPPluginsSuite

} // namespace Vemar::AdobeIFace
