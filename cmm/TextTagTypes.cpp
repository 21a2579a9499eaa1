#include "cmm/Profile.h"
#include "cmm/TagTypes.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

// The text kinds ('cprt', 'desc', 'dmdd', 'dmnd', 'targ', 'vued'): read from 'text', 'desc' and
// 'mluc' tags, written as 'text'/'desc' in version 2 profiles and 'text'/'mluc' in version 4.
// 8-bit texts are UTF-8 both ways, so what is read is what is written whatever the locale.

namespace Vemar::CMM {

namespace {

constexpr uint32_t TypeText = MakeSignature("text");
constexpr uint32_t TypeCprt = MakeSignature("cprt");
constexpr uint32_t TypeDesc = MakeSignature("desc");
constexpr uint32_t TypeMluc = MakeSignature("mluc");
constexpr uint16_t LanguageEn = 0x656E;
constexpr uint16_t CountryUS = 0x5553;
constexpr uint32_t MlucMaxBytes = 20480;

// count bytes decoded as UTF-8 up to the first NUL; false on a short read.
bool ReadUtf8(QDataStream& stream, qint64 count, QString& text)
{
    QByteArray bytes(int(count), '\0');
    if (stream.readRawData(bytes.data(), int(count)) != int(count))
        return false;
    text = QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(count))));
    return true;
}

bool ReadPlainText(sTagIO& io, QString& text)
{
    if (io.size < 8) {
        TagReadFailure(io.stream, "Invalid plane text structure\n");
        return false;
    }
    const qint64 n = qint64(io.size) - 8;
    if (n == 0)
        return true;
    if (n > io.Remaining() || !ReadUtf8(io.stream, n, text)) {
        TagReadFailure(io.stream, "Invalid plane text structure\n");
        return false;
    }
    return true;
}

bool ReadTextDescription(sTagIO& io, QString& text)
{
    if (io.size < 12) {
        TagReadFailure(io.stream, "Invalid TextDescriptionType structure\n");
        return false;
    }
    quint32 count = 0;
    io.stream >> count;
    if (io.stream.status() != QDataStream::Ok)
        return false;
    if (qint64(count) > qint64(io.size) - 12) {
        TagReadFailure(io.stream, "Invalid TextDescriptionType structure\n");
        return false;
    }
    if (count == 0)
        return true;
    if (qint64(count) > io.Remaining() || !ReadUtf8(io.stream, count, text)) {
        TagReadFailure(io.stream, "Invalid TextDescriptionType structure\n");
        return false;
    }
    return true;
}

// The en/US record, else the first English one, else the first one. Anything that does not fit
// the tag reads as an empty text, as a record table the engine does not understand does.
bool ReadMultiLocalized(sTagIO& io, QString& text)
{
    quint32 records = 0, recordSize = 0;
    io.stream >> records >> recordSize;
    if (io.stream.status() != QDataStream::Ok)
        return false;
    if (recordSize != 12)
        return true;
    // Only records inside the tag are looked at, so a huge count cannot run the loop on.
    const qint64 fitting = io.size >= 16 ? (qint64(io.size) - 16) / 12 : 0;
    const qint64 count = std::min<qint64>(records, fitting);
    quint32 takenLength = 0, takenOffset = 0;
    for (qint64 r = 0; r < count; ++r) {
        quint16 language = 0, country = 0;
        quint32 length = 0, offset = 0;
        io.stream >> language >> country >> length >> offset;
        if (io.stream.status() != QDataStream::Ok)
            return false;
        if (language == LanguageEn || takenOffset == 0) {
            takenLength = length;
            takenOffset = offset;
            if (country == CountryUS)
                break;
        }
    }
    if (takenOffset == 0 || takenLength == 0)
        return true;
    const qint64 tableEnd = 16 + 12 * qint64(records);
    if (qint64(takenOffset) < tableEnd || qint64(takenOffset) >= qint64(io.size))
        return true;
    if (!io.stream.device()->seek(io.offset + takenOffset))
        return true;
    qint64 bytes = std::min<qint64>({qint64(takenLength), qint64(MlucMaxBytes), qint64(io.size) - takenOffset});
    const int units = int(bytes / 2);
    QString result(units, Qt::Uninitialized);
    for (int k = 0; k < units; ++k) {
        quint16 unit = 0;
        io.stream >> unit;
        result[k] = QChar(unit);
    }
    if (io.stream.status() != QDataStream::Ok)
        return false;
    text = result;
    return true;
}

TagObjectPtr ReadText(sTagIO& io)
{
    uint32_t type = 0;
    if (!ReadTagBase(io.stream, type))
        return nullptr;
    QString text;
    bool ok = false;
    switch (type) {
    case TypeText:
    case TypeCprt:
        ok = ReadPlainText(io, text);
        break;
    case TypeDesc:
        ok = ReadTextDescription(io, text);
        break;
    case TypeMluc:
        ok = ReadMultiLocalized(io, text);
        break;
    default:
        TagReadFailure(io.stream, "Bad tag signature %x found\n", unsigned(type));
        return nullptr;
    }
    if (!ok)
        return nullptr;
    return std::make_unique<TagObject>(std::move(text));
}

bool WriteText(sTagIO& io)
{
    const QString* text = TagValue<QString>(io.object);
    if (!text) {
        qCritical("Tag %x does not hold a value of its kind\n", unsigned(io.signature));
        return false;
    }
    const bool v4 = io.profile.IsVersion4();
    const bool plain = io.signature == TagSig("targ") || (!v4 && io.signature == TagSig("cprt"));
    QDataStream& s = io.stream;
    if (plain || !v4) {
        const QByteArray bytes = text->toUtf8();
        if (!WriteTagBase(s, plain ? TypeText : TypeDesc))
            return false;
        if (!plain)
            s << quint32(bytes.size() + 1);
        s.writeRawData(bytes.constData(), bytes.size());
        s << quint8(0);
        if (!plain) {
            // Empty Unicode part (language code, count), empty ScriptCode part (code, count, 67 bytes).
            static const char zeros[78] = {};
            s.writeRawData(zeros, sizeof zeros);
        }
        return s.status() == QDataStream::Ok;
    }
    if (!WriteTagBase(s, TypeMluc))
        return false;
    s << quint32(1) << quint32(12) << quint16(LanguageEn) << quint16(CountryUS) << quint32(2 * text->size())
      << quint32(28);
    for (QChar c : *text)
        s << quint16(c.unicode());
    return s.status() == QDataStream::Ok;
}

TagObjectPtr CopyOrCreateText(const TagObject* source, uint32_t)
{
    if (source)
        return std::make_unique<TagObject>(*source);
    return std::make_unique<TagObject>(std::in_place_type<QString>);
}

void DestroyText(TagObjectPtr& object)
{
    object.reset();
}

} // namespace

const sTagTypeHandlers TextTagHandlers{&CopyOrCreateText, &DestroyText, &ReadText, &WriteText};

} // namespace Vemar::CMM
