// Which processors run 256-bit vectors as two halves, by maker and CPUID signature (leaf 1's EAX).

#include "cmm/VectorHalves.h"

#include <gtest/gtest.h>

using namespace Vemar::CMM;

namespace {

// A signature of family and model as CPUID spells them: base family 0xF plus the extension, the
// model's high digit in the extended field.
constexpr unsigned Signature(unsigned family, unsigned model, unsigned stepping = 1)
{
    const unsigned base = family >= 0xF ? 0xF : family, extended = family >= 0xF ? family - 0xF : 0;
    return extended << 20 | (model >> 4) << 16 | base << 8 | (model & 0xF) << 4 | stepping;
}

struct HalvesCase
{
    const char* vendor;
    unsigned family, model;
    bool halved;
};

const HalvesCase Cases[] = {
    {"AuthenticAMD", 0x15, 0x02, true}, // Piledriver
    {"AuthenticAMD", 0x15, 0x60, true}, // Excavator
    {"AuthenticAMD", 0x17, 0x01, true}, // Naples
    {"AuthenticAMD", 0x17, 0x08, true}, // Pinnacle Ridge
    {"AuthenticAMD", 0x17, 0x18, true}, // Picasso
    {"AuthenticAMD", 0x17, 0x2F, true},
    {"AuthenticAMD", 0x17, 0x30, false}, // Rome
    {"AuthenticAMD", 0x17, 0x71, false}, // Matisse
    {"AuthenticAMD", 0x19, 0x01, false}, // Milan
    {"AuthenticAMD", 0x1A, 0x02, false}, // Turin
    {"AuthenticAMD", 0x10, 0x02, false},
    {"HygonGenuine", 0x18, 0x00, true},
    {"HygonGenuine", 0x17, 0x01, false},
    {"GenuineIntel", 0x06, 0x55, false},
    {"GenuineIntel", 0x0F, 0x04, false},
    // Family 0x17 model 1 under another maker's name is not that core.
    {"GenuineIntel", 0x17, 0x01, false},
    {"", 0x17, 0x01, false},
};

} // namespace

TEST(VectorHalves, TheMakerAndTheSignatureDecide)
{
    for (const HalvesCase& c : Cases)
        EXPECT_EQ(VectorsRunHalved(c.vendor, Signature(c.family, c.model)), c.halved)
            << c.vendor << " family " << std::hex << c.family << " model " << c.model;
}

TEST(VectorHalves, OnlyBaseFamilyFifteenTakesTheExtendedFields)
{
    // Base family 6 with the extended family field 0x11 (as no processor reports it) stays family
    // 6, not 0x17; an extended model under base family 0xF counts: 0x17 model 0x31 is Zen 2.
    EXPECT_FALSE(VectorsRunHalved("AuthenticAMD", 0x11u << 20 | 0x6u << 8 | 0x10u));
    EXPECT_FALSE(VectorsRunHalved("AuthenticAMD", Signature(0x17, 0x31)));
    EXPECT_TRUE(VectorsRunHalved("AuthenticAMD", Signature(0x17, 0x01, 2)));
}
