/*
 * Answers each query with an empty path, asking no display.
 */
#include "platform/MonitorProfile.h"

namespace Vemar::Platform {

std::string primaryMonitorProfilePath()
{
    return {};
}

} // namespace Vemar::Platform
