#pragma once

#include "cmm/Profile.h"
#include "cmm/ToneCurve.h"

#include <cstdint>

// Profiles built from a transform or from curves: a device link that captures a whole transform,
// a linearization link of per-channel curves and a CMYK ink-limiting link. Each returns a new
// profile, or null on failure.

namespace Vemar::CMM {

class cXForm;

// flags: creation flags; 0x800 asks for the class that names the connection spaces ('abst',
// 'prtr', 'scnr') instead of 'link' where the transform ends in or starts from XYZ or Lab.
constexpr uint32_t DeviceLinkGuessClass = 0x800;
cProfile::ptr_t MakeDeviceLinkProfile(const cXForm& transform, uint32_t flags);

// One curve per channel of the space; count must be at least that many (null otherwise).
cProfile::ptr_t MakeLinearizationDeviceLink(uint32_t space, const cToneCurve* curves, int count);

// space must be 'CMYK' (anything else is a programming error: fatal). limit in per cent, 0..400;
// outside it is clamped after a critical message.
cProfile::ptr_t InkLimiting(uint32_t space, float limit);

} // namespace Vemar::CMM
