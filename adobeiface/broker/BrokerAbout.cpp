#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/interface/AboutRecord.h"
#include "adobeiface/suites/BasicSuite.h"

#include <cstring>

namespace Vemar::AdobeIFace::Stub {

bool StubBroker::Process_AboutBox()
{
    const MessageHeader header = readHeader();
    if (header.length != kAboutLength || header.request != 0)
        fault();
    // Without a loaded plug-in there is nothing to call; a nested about would re-enter it.
    if (entryPoint == nullptr || pluginBusy())
        fault();
    int32_t window = 0;
    std::memcpy(&window, payload(kAboutLength), sizeof window);

    PlatformData platform{static_cast<intptr_t>(window)};
    AboutRecord about;
    std::memset(&about, 0, sizeof about);
    about.platformData = &platform;
    about.sSPBasic = GetSPBasicSuite();
    int16_t result = 0;
    // Closed once the call has returned: a thread it left running no longer talks to Tessaly,
    // which the end message goes to next.
    PluginRun run(*this);
    callPlugin(kFilterSelectorAbout, &about, &result);
    run.close();
    return result == 0;
}

void StubBroker::aboutSteps()
{
    Process_AboutBox();
    writeMessage(kMsgEnd, 0, kByteMessageLength);
    master->post();
}

} // namespace Vemar::AdobeIFace::Stub
