#pragma once

#include "adobeiface/interface/ColorServices.h"

// The filter record's colour services procedure: choose a colour (Tessaly's picker, message 4035)
// and convert a colour between RGB, CMYK, Lab and Gray. Holds ApiLock, also across the picker's
// exchange, for which it first takes its turn at the exchange (no picker after the plug-in's run).
// Every failure, a bad record and a choice after the run included, is -50; a broken exchange is
// kept for the broker and the plug-in gets -50.

namespace Vemar::AdobeIFace {

OSErr ColorServices(ColorServicesInfo* info);

// The guarded form the filter record carries.
ColorServicesProc colorServicesProc();

} // namespace Vemar::AdobeIFace
