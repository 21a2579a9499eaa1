#pragma once

#include "adobeiface/interface/ColorServices.h"

// The filter record's colour services procedure: choose a colour (Tessaly's picker, message 4035)
// and convert a colour between RGB, CMYK, Lab and Gray. Any thread. The conversions hold ApiLock;
// the picker's talk is a conversation with Tessaly (TalkToTessaly; no picker after the plug-in's
// run) without ApiLock, which is taken only for the conversions before and after it.
// Every failure, a bad record and a choice after the run included, is -50; a broken exchange is
// kept for the broker and the plug-in gets -50.

namespace Vemar::AdobeIFace {

OSErr ColorServices(ColorServicesInfo* info);

// The guarded form the filter record carries.
ColorServicesProc colorServicesProc();

} // namespace Vemar::AdobeIFace
