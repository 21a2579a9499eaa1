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

void RoundTripNested()
{
    ExchangeBroker().RoundTripNested();
}

void SendRequestByte(int32_t code, bool request)
{
    ExchangeBroker().SendRequestByte(code, request);
}

void SendBlock(const std::vector<uint8_t>& block, bool nested)
{
    ExchangeBroker().SendBlock(block, nested);
}

void SendBlock(const void* data, uint32_t size, bool nested)
{
    ExchangeBroker().SendBlock(data, size, nested);
}

void ReceiveBlock(std::vector<uint8_t>& block)
{
    ExchangeBroker().ReceiveBlock(block);
}

void ReceiveBlockInto(void* buffer, uint32_t size)
{
    ExchangeBroker().ReceiveBlockInto(buffer, size);
}

QColor RequestColor(const QColor& colour)
{
    return ExchangeBroker().RequestColor(colour);
}

} // namespace Vemar::AdobeIFace::Stub
