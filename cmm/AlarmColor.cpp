#include "cmm/AlarmColor.h"

#include "cmm/XForm.h"

namespace Vemar::CMM {

QColor GetAlarmQColor()
{
    int r = 0, g = 0, b = 0;
    GetAlarmCodes(r, g, b);
    return QColor(r, g, b, 255);
}

} // namespace Vemar::CMM
