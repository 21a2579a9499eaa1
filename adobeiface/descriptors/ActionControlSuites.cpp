// The action-control suites: only the empty-descriptor maker works; the other slots answer -1.

#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"

#include <array>

namespace Vemar::AdobeIFace {
namespace {

using SuiteProc = void (*)();

SPErr Failure()
{
    return kResultFailure;
}

template <std::size_t N> std::array<SuiteProc, N> failingRecord()
{
    std::array<SuiteProc, N> record;
    record.fill(reinterpret_cast<SuiteProc>(&Failure));
    return record;
}

} // namespace

namespace ActionControlSuite {

SPErr NewEmptyDescriptor(PIActionDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return kSPBadParameterError;
    return RunCallback<SPErr>(kResultFailure, [&]() -> SPErr {
        // The registry is the descriptor suite's too, which the plug-in's other threads may change.
        ApiLock lock;
        try {
            *descriptor = static_cast<PIActionDescriptor>(Descriptors().actions.add(TActionDescriptor::makeEmpty()));
            return kResultNoError;
        } catch (const std::bad_alloc&) {
            return kSPOutOfMemoryError;
        }
    });
}

} // namespace ActionControlSuite

const void* GetActionControlSuite()
{
    static const auto record = [] {
        auto r = failingRecord<8>();
        r[1] = reinterpret_cast<SuiteProc>(&ActionControlSuite::NewEmptyDescriptor);
        return r;
    }();
    return record.data();
}

const void* GetBasicActionControlSuite()
{
    static const auto record = [] {
        auto r = failingRecord<4>();
        r[0] = reinterpret_cast<SuiteProc>(&ActionControlSuite::NewEmptyDescriptor);
        return r;
    }();
    return record.data();
}

} // namespace Vemar::AdobeIFace
