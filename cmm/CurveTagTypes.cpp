#include "cmm/Profile.h"
#include "cmm/TagTypes.h"

// The curve kind ('rTRC', 'gTRC', 'bTRC', 'kTRC'), read from 'curv' and 'para' tags. A curve still
// holding what its formula produced is written back as that formula; any other as its table.

namespace Vemar::CMM {

namespace {

constexpr uint32_t TypeCurv = MakeSignature("curv");
constexpr uint32_t TypeCurvOld = 0x9478EE00u;
constexpr uint32_t TypePara = MakeSignature("para");
constexpr int ParametricEntries = 4096;

bool ReadCurvTable(sTagIO& io, cToneCurve& curve)
{
    quint32 n = 0;
    io.stream >> n;
    if (io.stream.status() != QDataStream::Ok)
        return false;
    if (n >= 65536) {
        TagReadFailure(io.stream, "Too large curve table: %d items.\n", int(n));
        return false;
    }
    if (2 * qint64(n) > io.Remaining()) {
        TagReadFailure(io.stream, "Curve table of %u entries does not fit its tag\n", unsigned(n));
        return false;
    }
    if (n == 0) {
        curve.SetTable({0, 65535});
    } else if (n == 1) {
        quint16 gamma = 0;
        io.stream >> gamma;
        const float g = U8Fixed8ToFloat(gamma);
        curve.BuildParametric(ParametricEntries, 1, &g);
    } else {
        std::vector<uint16_t> table(n);
        if (!ReadWords(io.stream, table.data(), table.size()))
            return false;
        curve.SetTable(std::move(table));
    }
    curve.SetStoredChecksum(curve.Checksum());
    return io.stream.status() == QDataStream::Ok;
}

bool ReadParametric(sTagIO& io, cToneCurve& curve)
{
    static const int counts[5] = {1, 3, 4, 5, 7};
    quint16 function = 0, reserved = 0;
    io.stream >> function >> reserved;
    if (io.stream.status() != QDataStream::Ok)
        return false;
    if (function > 4) {
        TagReadFailure(io.stream, "Unknown parametric curve type '%d' found.\n", int(function));
        return false;
    }
    float params[7] = {};
    for (int k = 0; k < counts[function]; ++k) {
        qint32 v = 0;
        io.stream >> v;
        params[k] = FixedToFloat(v);
    }
    if (io.stream.status() != QDataStream::Ok)
        return false;
    curve.BuildParametric(ParametricEntries, int(function) + 1, params);
    return true;
}

TagObjectPtr ReadCurveTag(sTagIO& io)
{
    cToneCurve curve;
    if (!ReadCurve(io, curve))
        return nullptr;
    return std::make_unique<TagObject>(std::move(curve));
}

bool WriteCurveTag(sTagIO& io)
{
    const cToneCurve* curve = TagValue<cToneCurve>(io.object);
    if (!curve) {
        qCritical("Tag %x does not hold a value of its kind\n", unsigned(io.signature));
        return false;
    }
    return WriteCurve(io, *curve);
}

TagObjectPtr CopyOrCreateCurve(const TagObject* source, uint32_t)
{
    if (source)
        return std::make_unique<TagObject>(*source);
    return std::make_unique<TagObject>(std::in_place_type<TagHeld<cToneCurve>>);
}

void DestroyCurve(TagObjectPtr& object)
{
    object.reset();
}

} // namespace

bool ReadCurve(sTagIO& io, cToneCurve& curve)
{
    uint32_t type = 0;
    if (!ReadTagBase(io.stream, type))
        return false;
    if (type == TypeCurv || type == TypeCurvOld)
        return ReadCurvTable(io, curve);
    if (type == TypePara)
        return ReadParametric(io, curve);
    TagReadFailure(io.stream, "Bad tag signature %x found\n", unsigned(type));
    return false;
}

bool WriteCurve(sTagIO& io, const cToneCurve& curve)
{
    QDataStream& s = io.stream;
    const int type = curve.Type();
    const bool unchanged = type >= 1 && type <= 5 && curve.StoredChecksum() == curve.Checksum();
    // A gamma that u8Fixed8 cannot hold exactly goes into a version 4 profile as 'para', so that a
    // profile written back still holds the gamma it was read with.
    const bool gammaFits = type == 1 && float(FloatToU8Fixed8(curve.Params()[0])) / 256.0f == curve.Params()[0];
    if (unchanged && type == 1 && (gammaFits || !io.profile.IsVersion4())) {
        if (!WriteTagBase(s, TypeCurv))
            return false;
        s << quint32(1) << quint16(FloatToU8Fixed8(curve.Params()[0]));
        return s.status() == QDataStream::Ok;
    }
    if (unchanged && io.profile.IsVersion4()) {
        if (!WriteTagBase(s, TypePara))
            return false;
        s << quint16(type - 1) << quint16(0);
        const int count = ParametricParamCount(type);
        for (int k = 0; k < count; ++k)
            s << qint32(FloatToFixed(curve.Params()[k]));
        return s.status() == QDataStream::Ok;
    }
    if (!WriteTagBase(s, TypeCurv))
        return false;
    s << quint32(curve.EntryCount());
    return WriteWords(s, curve.Data(), curve.Table().size());
}

const sTagTypeHandlers CurveTagHandlers{&CopyOrCreateCurve, &DestroyCurve, &ReadCurveTag, &WriteCurveTag};

} // namespace Vemar::CMM
