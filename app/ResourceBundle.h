#pragma once

// The resource bundle compiled into Tendril: the CMYK output profile ":/profile/cmyk.icc" (from
// resources/) and Tendril's own entries under ":/tendril". It registers itself before main runs
// and unregisters at exit; RegisterResources registers it again (Qt ignores the repeat).

namespace Vemar {

int RegisterResources();
int UnregisterResources();

} // namespace Vemar
