#include "adobeiface/broker/StubBroker.h"

#include <QtGlobal>

namespace Vemar::AdobeIFace::Stub {

void StubBroker::Process_HostDocumentData()
{
    // A document while the plug-in runs would rebuild what it works on.
    if (entryPoint == nullptr || pluginBusy)
        fault();
    // The document reception is not part of this build yet: the conversation ends here.
    qCritical("Process_HostDocumentData: document reception is not available\n");
    fault();
}

} // namespace Vemar::AdobeIFace::Stub
