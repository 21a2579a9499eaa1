#include "adobeiface/broker/StubBroker.h"

#include <algorithm>
#include <climits>

namespace Vemar::AdobeIFace::Stub {

StubBroker::StubBroker(const std::string& name, uintptr_t window)
    : FilterRunState(static_cast<DocumentState&>(*this))
{
    clock = std::make_unique<QElapsedTimer>();
    parentWindow = window;
    clock->start();
    mapping = SharedMemory::Open(name);
    mappingName = name;
    view = mapping->view();
    capacity = static_cast<int32_t>(std::min<std::size_t>(mapping->size(), INT32_MAX));
}

StubBroker::~StubBroker()
{
    clock.reset();
    mapping.reset();
    slave.reset();
    master.reset();
    // Then, as the state groups end: the plug-in's module, the document's pyramids (mask first),
    // the rest of the exchange.
}

int32_t StubBroker::elapsedMs() const
{
    return clock ? static_cast<int32_t>(clock->elapsed()) : 0;
}

} // namespace Vemar::AdobeIFace::Stub
