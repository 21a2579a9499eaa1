#pragma once

#include "adobeiface/ground/HostLink.h"

// The broker as the callbacks' HostLink: each operation is the broker's own.

namespace Vemar::AdobeIFace::Stub {

class StubBroker;

class BrokerLink final : public HostLink
{
public:
    explicit BrokerLink(StubBroker& broker)
        : broker_(broker)
    { }

    char* writeMessage(int32_t code, int32_t request, int32_t length) override;
    char* payload(int32_t length) override;
    void expectMessage(int32_t code, int32_t length) override;
    char* prepareRequest8(int32_t code, bool request) override;
    void roundTripNested() override;
    bool beginRoundTrip() override;
    void endRoundTrip(bool messageCame) override;
    bool tessalyAsks() override;
    void sendRequestByte(int32_t code, bool request) override;
    using HostLink::sendBlock;
    void sendBlock(const void* data, uint32_t size, bool nested) override;
    void receiveBlock(std::vector<uint8_t>& block) override;
    QColor requestColor(const QColor& colour) override;
    uintptr_t parentWindow() const override;
    int32_t elapsedMs() const override;
    PortMap& ports() override;
    void portPixelsTouched() override;
    std::unique_lock<std::mutex> portWriteTurn() override;
    void portWriting() override;
    void portWrote() override;
    bool runOver() const override;

private:
    StubBroker& broker_;
};

} // namespace Vemar::AdobeIFace::Stub
