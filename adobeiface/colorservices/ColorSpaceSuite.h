#pragma once

#include "adobeiface/interface/ColorServices.h"

#include <cstdint>

// The "Photoshop ColorSpace Suite for Plug-ins" over ColorTable: one process-wide map from colour
// id to {colour space, four 8-bit components}. Entries live until Delete or the end of the process.
// The procedures that touch the table or convert hold ApiLock; PickColor, which touches neither,
// talks to Tessaly without it. Any thread. Nothing they throw reaches the plug-in (exhausted
// memory gives -1).

namespace Vemar::AdobeIFace {

const void* GetColorSpaceSuite();

namespace ColorSpaceSuite {
SPErr Make(ColorID* colorID);
SPErr Delete(ColorID colorID);
SPErr StuffComponents(ColorID colorID, int16_t colorSpace, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3);
SPErr ExtractComponents(ColorID colorID, int16_t colorSpace, uint8_t* c0, uint8_t* c1, uint8_t* c2, uint8_t* c3);
SPErr StuffXYZ(ColorID colorID, CS_XYZColor xyz);
SPErr ExtractXYZ(ColorID colorID, CS_XYZColor* xyz);
// In place; RGB, Lab (and the chosen space) keep their components at positions 1 to 3, Gray at
// position 3, other spaces use all four. A negative count is 'Parm'; a failed conversion -1.
SPErr Convert8(int16_t inputSpace, int16_t outputSpace, uint8_t (*colors)[4], int16_t count);
SPErr Convert16(int16_t inputSpace, int16_t outputSpace, uint16_t (*colors)[4], int16_t count);
SPErr GetNativeSpace(ColorID colorID, int16_t* nativeSpace);
SPErr IsBookColor(ColorID colorID, Boolean* isBookColor);
// Lets Tessaly show its picker (message 4035; not after the plug-in's run), then answers '!IMP':
// no colour comes back.
SPErr PickColor(ColorID* colorID, const void* promptString);
SPErr Convert8to16(const uint8_t* in, uint16_t* out, int16_t count);
SPErr Convert16to8(const uint16_t* in, uint8_t* out, int16_t count);
SPErr ConvertToMonitorRGB(int16_t inputSpace, const uint8_t (*in)[4], uint8_t (*out)[4], int16_t count);
SPErr ConvertFloatTo8(const float* in, uint8_t* out, int16_t count);
} // namespace ColorSpaceSuite

} // namespace Vemar::AdobeIFace
