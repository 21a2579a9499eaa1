#include "adobeiface/ground/HostLink.h"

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

} // namespace Vemar::AdobeIFace
