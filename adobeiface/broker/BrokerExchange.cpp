#include "adobeiface/broker/StubBroker.h"

#include "platform/ProcessTable.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <climits>

namespace Vemar::AdobeIFace::Stub {

void StubBroker::dispatch(int32_t code, bool& finished)
{
    // Until the handshake has opened the semaphores there is no conversation to hold.
    if (code != kMsgHandshake && (!master || !slave))
        fault();
    switch (code) {
    case kMsgHandshake:
        Process_Handshake(finished);
        break;
    case kMsgLoadPlugin:
        loadSteps(finished);
        break;
    case kMsgAbout:
        aboutSteps();
        finished = true;
        break;
    case kMsgDocument:
        finished = false;
        Process_HostDocumentData();
        break;
    case kMsgRunFilter:
        finished = false;
        Process_RunFilter(finished);
        writeMessage(kMsgEnd, 0, kByteMessageLength);
        master->post();
        break;
    default:
        fault();
    }
}

void StubBroker::processThreadEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool StubBroker::hostAlive() const
{
    return IsHostAlive(hostProcessId());
}

bool IsHostAlive(int64_t processId)
{
    if (processId < 1 || processId > INT_MAX)
        return false;
    return Platform::isProcessRunning(processId);
}

} // namespace Vemar::AdobeIFace::Stub
