#include "adobeiface/broker/BrokerLink.h"

#include "adobeiface/broker/StubBroker.h"

namespace Vemar::AdobeIFace::Stub {

char* BrokerLink::writeMessage(int32_t code, int32_t request, int32_t length)
{
    return broker_.writeMessage(code, request, length);
}

char* BrokerLink::payload(int32_t length)
{
    return broker_.payload(length);
}

void BrokerLink::expectMessage(int32_t code, int32_t length)
{
    broker_.expectMessage(code, length);
}

char* BrokerLink::prepareRequest8(int32_t code, bool request)
{
    return broker_.PrepareRequest8(code, request);
}

void BrokerLink::roundTripNested()
{
    broker_.RoundTripNested();
}

bool BrokerLink::beginRoundTrip()
{
    return broker_.BeginRoundTrip();
}

void BrokerLink::endRoundTrip(bool messageCame)
{
    broker_.EndRoundTrip(messageCame);
}

bool BrokerLink::tessalyAsks()
{
    return broker_.readHeader().request == 1;
}

void BrokerLink::sendRequestByte(int32_t code, bool request)
{
    broker_.SendRequestByte(code, request);
}

void BrokerLink::sendBlock(const void* data, uint32_t size, bool nested)
{
    broker_.SendBlock(data, size, nested);
}

void BrokerLink::receiveBlock(std::vector<uint8_t>& block)
{
    broker_.ReceiveBlock(block);
}

QColor BrokerLink::requestColor(const QColor& colour)
{
    return broker_.RequestColor(colour);
}

uintptr_t BrokerLink::parentWindow() const
{
    return broker_.parentWindow;
}

int32_t BrokerLink::elapsedMs() const
{
    return broker_.elapsedMs();
}

PortMap& BrokerLink::ports()
{
    // Ports read and write the output pyramids: the outputs still being stored land first.
    broker_.buffers.outputOpenedElsewhere();
    return broker_.ports;
}

void BrokerLink::portPixelsTouched()
{
    broker_.pixelsRequested = true;
}

std::unique_lock<std::mutex> BrokerLink::portWriteTurn()
{
    return broker_.buffers.portWriteTurn();
}

void BrokerLink::portWriting()
{
    broker_.buffers.portWriting();
}

void BrokerLink::portWrote()
{
    broker_.buffers.portWrote();
}

bool BrokerLink::runOver() const
{
    return broker_.runOver.load();
}

} // namespace Vemar::AdobeIFace::Stub
