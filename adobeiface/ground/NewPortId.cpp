#include "adobeiface/ground/NewPortId.h"

#include <atomic>

namespace Vemar::AdobeIFace {

int64_t NewPortId()
{
    static std::atomic<int32_t> next{1};
    return static_cast<int64_t>(next.fetch_add(1));
}

} // namespace Vemar::AdobeIFace
