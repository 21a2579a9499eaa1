#pragma once

#include <QColor>

// The gamut-check alarm colour of the process-wide settings as an opaque QColor of its 8-bit
// values (GetAlarmCodes).

namespace Vemar::CMM {

QColor GetAlarmQColor();

} // namespace Vemar::CMM
