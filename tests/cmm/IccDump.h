#pragma once

// A text dump of a parsed profile: the header fields, the derived points and a summary of every tag
// (values for small tags, sizes and digests for tables and raw bytes). The test data keep one dump
// per profile; a reading change shows up as a readable diff.

#include "cmm/Profile.h"

#include <QCryptographicHash>
#include <QString>
#include <QStringList>

namespace IccTest {

inline QString Sig(uint32_t s)
{
    QString out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((s >> shift) & 0xFF);
        out += (c >= 32 && c < 127) ? QChar(c) : QChar('?');
    }
    return QStringLiteral("'%1'").arg(out);
}

inline QString Num(double v)
{
    return QString::number(v, 'f', 6);
}

inline QString XYZText(const Vemar::CMM::sCIEXYZ& v)
{
    return QStringLiteral("%1 %2 %3").arg(Num(v.X), Num(v.Y), Num(v.Z));
}

inline QString Digest(const void* data, int size)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromRawData(static_cast<const char*>(data), size), QCryptographicHash::Md5)
            .toHex()
            .left(16));
}

inline QString CurveText(const Vemar::CMM::cToneCurve& c)
{
    QString s = QStringLiteral("type %1, %2 entries").arg(c.Type()).arg(c.EntryCount());
    if (c.Type() != 0) {
        QStringList params;
        for (int k = 0; k < Vemar::CMM::ParametricParamCount(c.Type()); ++k)
            params << Num(c.Params()[k]);
        s += QStringLiteral(", params %1").arg(params.join(' '));
    }
    if (!c.IsEmpty())
        s += QStringLiteral(", first %1 mid %2 last %3, table %4")
                 .arg(c.Table().front())
                 .arg(c.Table()[c.Table().size() / 2])
                 .arg(c.Table().back())
                 .arg(Digest(c.Data(), 2 * c.EntryCount()));
    return s;
}

inline QString LUTText(const Vemar::CMM::cLUT& lut)
{
    using Vemar::CMM::cLUT;
    QString s = QStringLiteral("%1 %2 -> %3, grid %4, flags 0x%5, precision %6, gray fix %7")
                    .arg(Sig(lut.TagType()))
                    .arg(lut.Inputs())
                    .arg(lut.Outputs())
                    .arg(lut.GridPoints())
                    .arg(lut.Flags(), 0, 16)
                    .arg(lut.Precision())
                    .arg(lut.GrayAxisFix() ? 1 : 0);
    if (!lut.Grid().empty())
        s += QStringLiteral(", grid %1").arg(Digest(lut.Grid().data(), int(2 * lut.Grid().size())));
    const char* names[5] = {nullptr, "in", "out", "c3", "c4"};
    for (int which = 1; which <= 4; ++which) {
        if (lut.CurveEntries(which) > 0) {
            const int count = (which == 1 || which == 3) ? lut.Inputs() : lut.Outputs();
            QStringList parts;
            for (int k = 0; k < count; ++k) {
                const auto& c = lut.Curves(which)[k];
                parts << Digest(c.Data(), 2 * c.EntryCount());
            }
            s += QStringLiteral("\n      %1 curves %2 entries: %3")
                     .arg(QLatin1String(names[which]))
                     .arg(lut.CurveEntries(which))
                     .arg(parts.join(' '));
        }
    }
    const auto matrix = [](const Vemar::CMM::sMatrix3Fixed& m) {
        QStringList e;
        for (const auto& row : m.m)
            for (int32_t v : row)
                e << QString::number(v);
        return e.join(' ');
    };
    if (lut.Flags() & cLUT::StageMatrix1)
        s += QStringLiteral("\n      matrix1 %1").arg(matrix(lut.Matrix1()));
    if (lut.Flags() & cLUT::StageMatrix3)
        s += QStringLiteral("\n      matrix3 %1").arg(matrix(lut.Matrix3()));
    if (lut.Flags() & cLUT::StageMatrix4)
        s += QStringLiteral("\n      matrix4 %1").arg(matrix(lut.Matrix4()));
    return s;
}

struct TagTextVisitor
{
    QString operator()(const Vemar::CMM::sCIEXYZ& v) const { return QStringLiteral("XYZ ") + XYZText(v); }
    QString operator()(const QString& t) const
    {
        QString e = t;
        e.replace('\\', QLatin1String("\\\\")).replace('\n', QLatin1String("\\n")).replace('\r', QLatin1String("\\r"));
        return QStringLiteral("text \"%1\"").arg(e);
    }
    QString operator()(const Vemar::CMM::sMatrix3& m) const
    {
        QStringList e;
        for (const auto& row : m.m)
            for (float v : row)
                e << Num(v);
        return QStringLiteral("matrix ") + e.join(' ');
    }
    QString operator()(const Vemar::CMM::cToneCurve& c) const { return QStringLiteral("curve ") + CurveText(c); }
    QString operator()(const Vemar::CMM::cLUT& l) const { return QStringLiteral("lut ") + LUTText(l); }
    template <typename T> QString operator()(const Vemar::CMM::cOutOfLine<T>& v) const { return (*this)(v.get()); }
    QString operator()(const Vemar::CMM::sChromaticity& c) const
    {
        return QStringLiteral("chromaticity %1 %2 %3 %4 %5 %6")
            .arg(Num(c.red.x), Num(c.red.y), Num(c.green.x), Num(c.green.y), Num(c.blue.x), Num(c.blue.y));
    }
    QString operator()(const QDateTime& d) const { return QStringLiteral("date ") + d.toString(Qt::ISODate); }
    QString operator()(const Vemar::CMM::sUnknownTag& r) const
    {
        return QStringLiteral("raw %1, %2 bytes, %3")
            .arg(Sig(r.data.size() >= 4 ? (uint32_t(uint8_t(r.data[0])) << 24 | uint32_t(uint8_t(r.data[1])) << 16
                         | uint32_t(uint8_t(r.data[2])) << 8 | uint32_t(uint8_t(r.data[3])))
                                        : 0))
            .arg(r.data.size())
            .arg(Digest(r.data.constData(), r.data.size()));
    }
};

inline QString DumpProfile(const Vemar::CMM::cProfile& p)
{
    QString s;
    s += QStringLiteral("version 0x%1\n").arg(p.Version(), 8, 16, QChar('0'));
    s += QStringLiteral("class %1, space %2, pcs %3, intent %4\n")
             .arg(Sig(p.DeviceClass()), Sig(p.ColorSpace()), Sig(p.PCS()))
             .arg(p.RenderingIntent());
    s += QStringLiteral("flags 0x%1, attributes 0x%2 0x%3\n")
             .arg(p.Flags(), 0, 16)
             .arg(p.Attributes(), 0, 16)
             .arg(p.MediaAttributes(), 0, 16);
    s += QStringLiteral("cmm %1, platform %2, manufacturer %3, model 0x%4, creator %5\n")
             .arg(Sig(p.CMM()), Sig(p.Platform()), Sig(p.Manufacturer()))
             .arg(p.Model(), 0, 16)
             .arg(Sig(p.Creator()));
    s += QStringLiteral("created %1\n").arg(p.CreationDateTime().toString(Qt::ISODate));
    QByteArray id(reinterpret_cast<const char*>(p.ProfileId().data()), 16);
    s += QStringLiteral("id %1\n").arg(QString::fromLatin1(id.toHex()));
    s += QStringLiteral("illuminant %1\n").arg(XYZText(p.Illuminant()));
    s += QStringLiteral("media white %1\n").arg(XYZText(p.MediaWhitePoint()));
    s += QStringLiteral("black point %1\n").arg(XYZText(p.BlackPoint()));
    s += QStringLiteral("display name \"%1\"\n").arg(p.DisplayName());
    s += QStringLiteral("tags %1\n").arg(p.Tags().size());
    for (const auto& [signature, object] : p.Tags())
        s += QStringLiteral("  %1 %2\n").arg(Sig(uint32_t(signature)), std::visit(TagTextVisitor{}, *object));
    return s;
}

} // namespace IccTest
