#include "cmm/Profile.h"

#include "cmm/WhitePoint.h"

#include <QtGlobal>

namespace Vemar::CMM {

int32_t IntentTag(int intent, int direction)
{
    static const char* const table[3][4] = {
        {"A2B0", "A2B1", "A2B2", "A2B1"},
        {"B2A0", "B2A1", "B2A2", "B2A1"},
        {"pre0", "pre1", "pre2", "pre1"},
    };
    if (intent < 0 || intent > 3 || direction < 0 || direction > 2)
        return 0;
    const char* s = table[direction][intent];
    return int32_t(MakeSignature(s[0], s[1], s[2], s[3]));
}

bool cProfile::ColorantMatrix(sMatrix3& out) const
{
    sCIEXYZ* columns[3] = {};
    if (!FindTag(TagSig("rXYZ"), columns[0]) || !FindTag(TagSig("gXYZ"), columns[1])
        || !FindTag(TagSig("bXYZ"), columns[2]))
        return false;
    for (int c = 0; c < 3; ++c) {
        out.m[0][c] = columns[c]->X;
        out.m[1][c] = columns[c]->Y;
        out.m[2][c] = columns[c]->Z;
    }
    return true;
}

sMatrix3 cProfile::AdaptationMatrixOf() const
{
    sMatrix3* chad = nullptr;
    if (FindTag(TagSig("chad"), chad))
        return *chad;
    sMatrix3 m = MatrixIdentity();
    if (DeviceClass() == MakeSignature("mntr") || (Flags() & 1u)) {
        sMatrix3 adapted;
        if (AdaptationMatrix(adapted, MediaWhitePoint(), Illuminant()))
            m = adapted;
    }
    return m;
}

bool cProfile::IsIntentSupported(int intent, int direction) const
{
    if (DeviceClass() == MakeSignature("link"))
        return RenderingIntent() == uint32_t(intent);
    if (direction < 0 || direction > 2) {
        qCritical("Unexpected direction (%d)\n", direction);
        return false;
    }
    const int32_t tag = IntentTag(intent, direction);
    if (tag != 0 && HasTag(tag))
        return true;
    if (ColorSpace() == MakeSignature("GRAY"))
        return HasTag(TagSig("kTRC"));
    if (ColorSpace() == MakeSignature("RGB "))
        return HasTag(TagSig("rXYZ")) && HasTag(TagSig("gXYZ")) && HasTag(TagSig("bXYZ")) && HasTag(TagSig("rTRC"))
            && HasTag(TagSig("gTRC")) && HasTag(TagSig("bTRC"));
    return false;
}

} // namespace Vemar::CMM
