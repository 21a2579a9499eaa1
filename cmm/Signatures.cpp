#include "cmm/Signatures.h"

namespace Vemar::CMM {

namespace {

// Produced signatures of codes 3..24 in order.
constexpr uint32_t CodeSignatures[] = {
    MakeSignature("XYZ "),
    MakeSignature("Lab "),
    MakeSignature("GRAY"),
    MakeSignature("RGB "),
    MakeSignature("CMY "),
    MakeSignature("CMYK"),
    MakeSignature("YCbr"),
    MakeSignature("Luv "),
    MakeSignature("LuvK"),
    MakeSignature("HSV "),
    MakeSignature("HLS "),
    MakeSignature("Yxy "),
    MakeSignature("MCH6"),
    MakeSignature("MCH7"),
    MakeSignature("MCH8"),
    MakeSignature("MCH9"),
    MakeSignature("MCHA"),
    MakeSignature("MCHB"),
    MakeSignature("MCHC"),
    MakeSignature("MCHD"),
    MakeSignature("MCHE"),
    MakeSignature("MCHF"),
};

// ICC's alternative names of the multi-colour spaces, "6CLR".."FCLR", for codes 15..24.
constexpr uint32_t ColorCountSignatures[] = {
    MakeSignature("6CLR"),
    MakeSignature("7CLR"),
    MakeSignature("8CLR"),
    MakeSignature("9CLR"),
    MakeSignature("ACLR"),
    MakeSignature("BCLR"),
    MakeSignature("CCLR"),
    MakeSignature("DCLR"),
    MakeSignature("ECLR"),
    MakeSignature("FCLR"),
};

} // namespace

uint32_t SignatureFromColorSpace(int code)
{
    if (code == ColorSpace::GrayAlias)
        return MakeSignature("GRAY");
    if (code == ColorSpace::RGBAlias)
        return MakeSignature("RGB ");
    if (code >= ColorSpace::XYZ && code <= ColorSpace::MCHF)
        return CodeSignatures[code - ColorSpace::XYZ];
    return 0xFFFFFFFFu;
}

int ColorSpaceFromSignature(uint32_t signature)
{
    for (int i = 0; i < int(sizeof(CodeSignatures) / sizeof(CodeSignatures[0])); ++i) {
        if (CodeSignatures[i] == signature)
            return ColorSpace::XYZ + i;
    }
    for (int i = 0; i < int(sizeof(ColorCountSignatures) / sizeof(ColorCountSignatures[0])); ++i) {
        if (ColorCountSignatures[i] == signature)
            return ColorSpace::MCH6 + i;
    }
    return 0;
}

} // namespace Vemar::CMM
