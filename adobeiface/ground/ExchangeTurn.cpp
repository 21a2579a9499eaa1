#include "adobeiface/ground/ExchangeTurn.h"

#include "adobeiface/ground/AIException.h"

namespace Vemar::AdobeIFace {
namespace {

std::mutex g_exchange;
// Whether this thread holds an open turn.
thread_local bool t_conversing = false;

} // namespace

ExchangeTurn::ExchangeTurn()
    : link_(CurrentHostLink())
{
    if (t_conversing) {
        nested_ = true;
        return;
    }
    lock_ = std::unique_lock<std::mutex>(g_exchange);
    if (link_ != nullptr && link_->runOver()) {
        lock_.unlock();
        return;
    }
    open_ = true;
    t_conversing = true;
}

ExchangeTurn::~ExchangeTurn()
{
    if (open_)
        t_conversing = false;
}

HostLink& ExchangeTurn::link() const
{
    if (link_ == nullptr)
        throw DummyException();
    return *link_;
}

ExchangeLock::ExchangeLock()
{
    g_exchange.lock();
}

ExchangeLock::~ExchangeLock()
{
    g_exchange.unlock();
}

} // namespace Vemar::AdobeIFace
