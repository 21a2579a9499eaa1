#include "adobeiface/broker/StubBroker.h"

#include <QtGlobal>

namespace Vemar::AdobeIFace::Stub {

void StubBroker::Process_RunFilter(bool& finished)
{
    if (entryPoint == nullptr || pluginBusy)
        fault();
    // The filter run is not part of this build yet: the conversation ends here.
    qCritical("Process_RunFilter: the filter run is not available\n");
    finished = true;
    fault();
}

std::array<int32_t, 4> TruncateToInt4(double a, double b, double c, double d)
{
    return {static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c), static_cast<int32_t>(d)};
}

} // namespace Vemar::AdobeIFace::Stub
