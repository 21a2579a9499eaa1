#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/broker/BrokerLink.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/ExchangeTurn.h"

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

// The broker as the callbacks see it, living as long as the broker.
std::unique_ptr<BrokerLink>& link()
{
    static std::unique_ptr<BrokerLink> owned;
    return owned;
}

} // namespace

void CreateBroker(const std::string& mappingName, uintptr_t parentWindow)
{
    // The callbacks' conversations are held there: started before any plug-in code runs, which
    // could leave no room for a thread.
    StartExchangeThread();
    auto broker = std::make_unique<StubBroker>(mappingName, parentWindow);
    auto brokerLink = std::make_unique<BrokerLink>(*broker);
    DestroyBroker();
    g_broker.store(broker.get());
    SetHostLink(brokerLink.get());
    owner() = std::move(broker);
    link() = std::move(brokerLink);
}

void DestroyBroker()
{
    SetHostLink(nullptr);
    g_broker.store(nullptr);
    link().reset();
    owner().reset();
    // Without a broker no run is closed: the procedures serve whoever calls them (tests).
    OpenRunCallbacks();
}

StubBroker* GetBroker()
{
    return g_broker.load();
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
