// The descriptor registry suite: each call is one exchange with Tessaly, which keeps the
// descriptors; this process keeps nothing.

#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/HostLink.h"

#include <cstring>
#include <exception>

namespace Vemar::AdobeIFace {
namespace {

// The key block: the key's bytes up to, not including, its terminator.
void sendKey(const char* key)
{
    ExchangeLink().sendBlock(key, static_cast<uint32_t>(std::strlen(key)), false);
}

} // namespace

namespace DescriptorRegistrySuite {

SPErr Register(const char* key, PIActionDescriptor descriptor, Boolean isPersistent)
{
    return GuardedCallback<SPErr>(kResultParamErr, [&]() -> SPErr {
        ApiLock lock;
        if (key == nullptr)
            return kResultParamErr;
        const TActionDescriptor* d = Descriptors().actions.find(DescriptorKey(descriptor));
        if (d == nullptr)
            return kResultParamErr;
        // The serial form is made before anything is sent: Tessaly, once asked, waits for the
        // descriptor block, so a descriptor that cannot be stored must be refused up front.
        std::vector<uint8_t> serial;
        try {
            serial = d->storeToVector();
        } catch (const std::exception&) {
            return kResultParamErr;
        }
        const int32_t persistence = isPersistent;
        std::memcpy(ExchangeLink().writeMessage(kMsgRegistryStore, 1, 4), &persistence, 4);
        ExchangeLink().roundTripNested();
        sendKey(key);
        ExchangeLink().sendBlock(serial, false);
        return kResultNoError;
    });
}

SPErr Erase(const char* key)
{
    return GuardedCallback<SPErr>(kResultParamErr, [&]() -> SPErr {
        ApiLock lock;
        if (key == nullptr)
            return kResultParamErr;
        ExchangeLink().sendRequestByte(kMsgRegistryErase, true);
        sendKey(key);
        return kResultNoError;
    });
}

SPErr Get(const char* key, PIActionDescriptor* descriptor)
{
    // Without ApiLock: like every callback it runs on the worker thread, which alone talks to
    // Tessaly.
    return GuardedCallback<SPErr>(kResultParamErr, [&]() -> SPErr {
        if (key == nullptr || descriptor == nullptr)
            return kResultParamErr;
        *descriptor = 0;
        ExchangeLink().sendRequestByte(kMsgRegistryFetch, true);
        sendKey(key);
        HostLink& b = ExchangeLink();
        b.expectMessage(kMsgRegistryFound, 4);
        int32_t found = 0;
        std::memcpy(&found, b.payload(4), 4);
        if (found == 0)
            return kResultFailure;
        ExchangeLink().sendRequestByte(kMsgNextBlock, false);
        std::vector<uint8_t> serial;
        ExchangeLink().receiveBlock(serial);
        try {
            const TActionDescriptor d = TActionDescriptor::fromBytes(serial);
            *descriptor = static_cast<PIActionDescriptor>(Descriptors().actions.add(d));
        } catch (const std::exception&) {
            *descriptor = 0;
            return kResultParamErr;
        }
        return kResultNoError;
    });
}

} // namespace DescriptorRegistrySuite

const void* GetDescriptorRegistrySuite()
{
    static const DescriptorRegistrySuiteRecord suite
        = {DescriptorRegistrySuite::Register, DescriptorRegistrySuite::Erase, DescriptorRegistrySuite::Get};
    return &suite;
}

} // namespace Vemar::AdobeIFace
