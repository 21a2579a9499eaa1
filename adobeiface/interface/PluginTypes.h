#pragma once

#include <cstdint>

// Basic types, selectors and result codes of the Photoshop plug-in interface, host side, written
// for this host at native width (this build is 64-bit; pointers and the platform's long are 8
// bytes, and records keep their fields in the published order).

namespace Vemar::AdobeIFace {

// Every Boolean the interface passes or hands out is one byte, outputs included: a plug-in may
// keep one at any address. SPBoolean, a Boolean as int32, is only the basic suite's IsEqual result.
using Boolean = uint8_t;
using OSErr = int16_t;
using SPErr = int32_t;
using SPBoolean = int32_t;
using Fixed = int32_t;

// Filter selectors.
enum FilterSelector : int16_t
{
    kFilterSelectorAbout = 0,
    kFilterSelectorParameters = 1,
    kFilterSelectorPrepare = 2,
    kFilterSelectorStart = 3,
    kFilterSelectorContinue = 4,
    kFilterSelectorFinish = 5,
};

// Results at the plug-in boundary.
constexpr int32_t kResultNoError = 0;
constexpr int32_t kResultParamErr = -50;
constexpr int32_t kResultMemFullErr = -108;
constexpr int32_t kResultFailure = -1;
constexpr int32_t kSPOutOfMemoryError = -148;
constexpr int32_t kSPUnimplementedError = 0x21494D50; // '!IMP'
constexpr int32_t kSPBadParameterError = 0x5061726D; // 'Parm'

// No talk with Tessaly is refused while the plug-in's run goes on (however long the plug-in's own
// code holds the asking thread meanwhile), so no code stands for a refusal: a plug-in reads
// Tessaly's answers, and after its run each procedure's answer for a run that is over.

// The plug-in's one export: selector, parameter block (about or filter record), the plug-in's own
// data word, and its result.
using PluginEntryProc = void (*)(int16_t selector, void* parameterBlock, intptr_t* data, int16_t* result);

} // namespace Vemar::AdobeIFace
