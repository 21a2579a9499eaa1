#pragma once

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/interface/PluginTypes.h"

#include <new>
#include <stdexcept>
#include <typeinfo>

// The result rules the descriptor procedures share: the body runs under ApiLock; exhausted memory
// is -108, a wrong type or any other standard failure -50. A broken exchange is kept by the
// callback boundary and the plug-in sees -50; after the run's close the body does not run and the
// plug-in sees -50 too (RunCallback).

namespace Vemar::AdobeIFace {

template <typename Result, typename Body> Result DescriptorCall(Body&& body) noexcept
{
    return RunCallback<Result>(static_cast<Result>(kResultParamErr), [&]() -> Result {
        ApiLock lock;
        try {
            return body();
        } catch (const std::bad_alloc&) {
            return static_cast<Result>(kResultMemFullErr);
        } catch (const std::exception&) {
            return static_cast<Result>(kResultParamErr);
        }
    });
}

} // namespace Vemar::AdobeIFace
