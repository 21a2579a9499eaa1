#pragma once

#include "adobeiface/ground/AIException.h"
#include "adobeiface/ground/HostLink.h"

#include <QColor>

#include <cstdint>
#include <vector>

// A host link for tests of the channel ports alone: every exchange with Tessaly throws (a port
// that reached it would be a fault), the window and the clock read as none. A test adds the
// ports' own calls.

namespace Vemar::Testing {

class PortsOnlyLink : public AdobeIFace::HostLink
{
public:
    char* writeMessage(int32_t, int32_t, int32_t) override { throw AdobeIFace::DummyException(); }
    char* payload(int32_t) override { throw AdobeIFace::DummyException(); }
    void expectMessage(int32_t, int32_t) override { throw AdobeIFace::DummyException(); }
    char* prepareRequest8(int32_t, bool) override { throw AdobeIFace::DummyException(); }
    void roundTripNested() override { throw AdobeIFace::DummyException(); }
    bool beginRoundTrip() override { throw AdobeIFace::DummyException(); }
    void endRoundTrip(bool) override { throw AdobeIFace::DummyException(); }
    bool tessalyAsks() override { throw AdobeIFace::DummyException(); }
    void sendRequestByte(int32_t, bool) override { throw AdobeIFace::DummyException(); }
    using HostLink::sendBlock;
    void sendBlock(const void*, uint32_t, bool) override { throw AdobeIFace::DummyException(); }
    void receiveBlock(std::vector<uint8_t>&) override { throw AdobeIFace::DummyException(); }
    QColor requestColor(const QColor&) override { throw AdobeIFace::DummyException(); }
    uintptr_t parentWindow() const override { return 0; }
    int32_t elapsedMs() const override { return 0; }
};

} // namespace Vemar::Testing
