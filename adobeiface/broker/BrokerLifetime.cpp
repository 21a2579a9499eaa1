#include "adobeiface/broker/StubBroker.h"

#include <atomic>

namespace Vemar::AdobeIFace::Stub {
namespace {

// The owner and the pointer every thread reads: the owner is changed only by the main thread,
// before the worker starts and after it has ended; callbacks and the watch read the pointer.
std::unique_ptr<StubBroker>& owner()
{
    static std::unique_ptr<StubBroker> broker;
    return broker;
}

std::atomic<StubBroker*> g_broker{nullptr};

} // namespace

void CreateBroker(const std::string& mappingName, uintptr_t parentWindow)
{
    auto broker = std::make_unique<StubBroker>(mappingName, parentWindow);
    DestroyBroker();
    g_broker.store(broker.get());
    owner() = std::move(broker);
}

void DestroyBroker()
{
    g_broker.store(nullptr);
    owner().reset();
}

StubBroker* GetBroker()
{
    return g_broker.load();
}

StubBroker& ExchangeBroker()
{
    StubBroker* broker = GetBroker();
    if (broker == nullptr)
        throw StubBroker::DummyException();
    return *broker;
}

BrokerScope::BrokerScope(const std::string& mappingName, uintptr_t parentWindow)
{
    CreateBroker(mappingName, parentWindow);
}

BrokerScope::~BrokerScope()
{
    DestroyBroker();
}

} // namespace Vemar::AdobeIFace::Stub
