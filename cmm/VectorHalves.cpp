#include "cmm/VectorHalves.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define VEMAR_HAS_CPUID 1
#endif

namespace Vemar::CMM {

bool VectorsRunHalved(const char* vendor, unsigned signature)
{
    // The family and model as the manuals combine them: the extended fields count only on top of
    // base family 0xF.
    const unsigned baseFamily = (signature >> 8) & 0xFu;
    unsigned family = baseFamily, model = (signature >> 4) & 0xFu;
    if (baseFamily == 0xFu) {
        family += (signature >> 20) & 0xFFu;
        model |= ((signature >> 16) & 0xFu) << 4;
    }
    if (std::strcmp(vendor, "AuthenticAMD") == 0)
        return family == 0x15u || (family == 0x17u && model < 0x30u);
    if (std::strcmp(vendor, "HygonGenuine") == 0)
        return family == 0x18u;
    return false;
}

bool ProcessorRunsVectorsHalved()
{
    static const bool value = [] {
#if defined(VEMAR_HAS_CPUID)
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx))
            return false;
        char vendor[13] = {};
        std::memcpy(vendor, &ebx, 4);
        std::memcpy(vendor + 4, &edx, 4);
        std::memcpy(vendor + 8, &ecx, 4);
        if (eax < 1 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx))
            return false;
        return VectorsRunHalved(vendor, eax);
#else
        return false;
#endif
    }();
    return value;
}

} // namespace Vemar::CMM
