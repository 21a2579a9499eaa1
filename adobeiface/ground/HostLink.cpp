#include "adobeiface/ground/HostLink.h"

#include "adobeiface/ground/AIException.h"

#include <atomic>

namespace Vemar::AdobeIFace {
namespace {

std::atomic<HostLink*> g_link{nullptr};

} // namespace

HostLink* CurrentHostLink() noexcept
{
    return g_link.load();
}

void SetHostLink(HostLink* link) noexcept
{
    g_link.store(link);
}

HostLink& ExchangeLink()
{
    HostLink* link = CurrentHostLink();
    if (link == nullptr)
        throw DummyException();
    return *link;
}

} // namespace Vemar::AdobeIFace
