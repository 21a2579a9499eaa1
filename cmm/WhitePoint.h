#pragma once

#include "cmm/ColorValues.h"
#include "cmm/Matrix.h"

#include <QString>

// Chromatic adaptation between reference whites (through the Bradford cone space unless a caller
// supplies another), the RGB-to-XYZ matrix of a white and three primaries, the correlated colour
// temperature of a white (Robertson's method) and the names of white points.

namespace Vemar::CMM {

// The Bradford cone-response matrix.
sMatrix3 BradfordMatrix();

// out = Cone^-1 diag(Cone to / Cone from) Cone; false (out untouched) for a singular cone matrix.
bool ComputeChromaticAdaptation(sMatrix3& out, const sCIEXYZ& from, const sCIEXYZ& to, const sMatrix3& cone);
// The same with Bradford when cone is null.
bool AdaptationMatrix(sMatrix3& out, const sCIEXYZ& from, const sCIEXYZ& to, const sMatrix3* cone = nullptr);
bool AdaptToIlluminant(sCIEXYZ& out, const sCIEXYZ& from, const sCIEXYZ& to, const sCIEXYZ& value);

// r becomes (adaptation from white to D50) x r, or (D50 to white) x r.
bool AdaptMatrixToD50(sMatrix3& r, const sCIExyY& white);
bool AdaptMatrixFromD50(sMatrix3& r, const sCIExyY& white);

// The colorant matrix relative to the given white (columns: red, green, blue XYZ); only x and y of
// the primaries are used. False for collinear primaries.
bool BuildRGB2XYZTransferMatrix(sMatrix3& out, const sCIExyY& white, const sCIExyY primaries[3]);

// The correlated colour temperature in kelvin, or -1 when the white lies outside the table.
float TempFromWhitePoint(const sCIExyY& white);

// "D65 (daylight)", "D50", "5003K", ... or an empty string.
QString WhitePointName(const sCIExyY& white);
// "WhitePoint : D50", "White point near 3001K" or "Unknown white point (x:0.6, y:0.3, Y:1)".
QString WhitePointDescription(const sCIExyY& white);

} // namespace Vemar::CMM
