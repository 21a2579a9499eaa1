#include "cmm/TagTypes.h"

#include "cmm/Profile.h"
#include "cmm/TagWindow.h"

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// The tag-type framework (dispatch, tag base, padding, number encodings) and the small fixed-size
// kinds: XYZ values, the 'chad' matrix, chromaticities, date-times and raw tags.

namespace Vemar::CMM {

qint64 sTagIO::Remaining() const
{
    return offset + qint64(size) - stream.device()->pos();
}

void TagReadFailure(QDataStream& stream, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    stream.setStatus(QDataStream::ReadCorruptData);
    qCritical("%s", text);
}

float FixedToFloat(int32_t v)
{
    return float(v) / 65536.0f;
}

int32_t FloatToFixed(float v)
{
    if (std::isnan(v))
        return 0;
    const double scaled = double(v) * 65536.0;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return int32_t(std::round(scaled)); // std::round takes halves away from zero
}

float U8Fixed8ToFloat(uint16_t v)
{
    return float(v) / 256.0f;
}

uint16_t FloatToU8Fixed8(float v)
{
    if (!(v > 0.0f))
        return 0;
    const double scaled = std::round(double(v) * 256.0);
    return scaled >= 65535.0 ? uint16_t(65535) : uint16_t(scaled);
}

namespace {

constexpr size_t WordChunk = 4096;

// The stream's next n bytes where they lie, when it reads a buffer in memory or a tag whose bytes
// are in memory and hold them all, and the stream moved past them; null otherwise (the caller then
// reads them through the stream, which also reports a short read).
const uint8_t* BytesInPlace(QDataStream& stream, size_t n)
{
    if (stream.status() != QDataStream::Ok)
        return nullptr;
    if (auto* window = dynamic_cast<cTagWindow*>(stream.device()))
        return reinterpret_cast<const uint8_t*>(window->TakeInPlace(qint64(n)));
    auto* buffer = qobject_cast<QBuffer*>(stream.device());
    if (!buffer)
        return nullptr;
    const qint64 at = buffer->pos();
    const QByteArray& data = buffer->data();
    if (at < 0 || at > data.size() || n > size_t(data.size() - at) || !buffer->seek(at + qint64(n)))
        return nullptr;
    return reinterpret_cast<const uint8_t*>(data.constData()) + at;
}

} // namespace

bool ReadWords(QDataStream& stream, uint16_t* out, size_t count)
{
    // Profiles are read from memory: swapped from where the words lie, without a copy first.
    if (const uint8_t* words = BytesInPlace(stream, 2 * count)) {
        for (size_t k = 0; k < count; ++k)
            out[k] = qFromBigEndian<uint16_t>(words + 2 * k);
        return true;
    }
    uint8_t raw[2 * WordChunk];
    while (count > 0 && stream.status() == QDataStream::Ok) {
        const size_t n = std::min(count, WordChunk);
        if (stream.readRawData(reinterpret_cast<char*>(raw), int(2 * n)) != int(2 * n)) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        // Whole words swapped: a loop the compiler turns into three vector steps per eight words.
        for (size_t k = 0; k < n; ++k)
            out[k] = qFromBigEndian<uint16_t>(raw + 2 * k);
        out += n;
        count -= n;
    }
    return stream.status() == QDataStream::Ok;
}

bool ReadBytesAsWords(QDataStream& stream, uint16_t* out, size_t count)
{
    if (const uint8_t* bytes = BytesInPlace(stream, count)) {
        for (size_t k = 0; k < count; ++k)
            out[k] = uint16_t(bytes[k] * 257);
        return true;
    }
    uint8_t raw[WordChunk];
    while (count > 0 && stream.status() == QDataStream::Ok) {
        const size_t n = std::min(count, WordChunk);
        if (stream.readRawData(reinterpret_cast<char*>(raw), int(n)) != int(n)) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        for (size_t k = 0; k < n; ++k)
            out[k] = uint16_t(raw[k] * 257);
        out += n;
        count -= n;
    }
    return stream.status() == QDataStream::Ok;
}

bool WriteWords(QDataStream& stream, const uint16_t* values, size_t count)
{
    uint8_t raw[2 * WordChunk];
    while (count > 0 && stream.status() == QDataStream::Ok) {
        const size_t n = std::min(count, WordChunk);
        for (size_t k = 0; k < n; ++k) {
            raw[2 * k] = uint8_t(values[k] >> 8);
            raw[2 * k + 1] = uint8_t(values[k]);
        }
        if (stream.writeRawData(reinterpret_cast<const char*>(raw), int(2 * n)) != int(2 * n))
            return false;
        values += n;
        count -= n;
    }
    return stream.status() == QDataStream::Ok;
}

bool ReadTagBase(QDataStream& stream, uint32_t& type)
{
    quint32 sig = 0;
    quint32 reserved = 0;
    stream >> sig >> reserved;
    type = sig;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (sig == 0) {
        TagReadFailure(stream, "Bad icTagBase\n");
        return false;
    }
    return true;
}

bool WriteTagBase(QDataStream& stream, uint32_t type)
{
    stream << quint32(type) << quint32(0);
    return stream.status() == QDataStream::Ok;
}

bool PadToFour(QDataStream& stream)
{
    static const char zeros[4] = {};
    const int pad = int((4 - (stream.device()->pos() & 3)) & 3);
    if (pad == 0)
        return true;
    return stream.writeRawData(zeros, pad) == pad;
}

bool IsIdentityTable(const uint16_t* table, int n)
{
    if (n <= 0)
        return true;
    if (n == 1)
        return false; // one entry has no slope to compare with
    for (int k = 0; k < n; ++k) {
        const float ideal = std::round(float(k) * 65535.0f / float(n - 1));
        if (std::fabs(float(table[k]) - ideal) > 3.0f)
            return false;
    }
    return true;
}

namespace {

constexpr uint32_t TypeXYZ = MakeSignature("XYZ ");
constexpr uint32_t TypeXYZOld = 0x07C3B10Cu;
constexpr uint32_t TypeSf32 = MakeSignature("sf32");
constexpr uint32_t TypeChrm = MakeSignature("chrm");
constexpr uint32_t TypeDtim = MakeSignature("dtim");

template <typename T> const T* ObjectToWrite(const sTagIO& io)
{
    const T* value = TagValue<T>(io.object);
    if (!value)
        qCritical("Tag %x does not hold a value of its kind\n", unsigned(io.signature));
    return value;
}

bool StreamOk(const QDataStream& stream)
{
    return stream.status() == QDataStream::Ok;
}

template <typename T> TagObjectPtr CopyOrCreateValue(const TagObject* source, uint32_t)
{
    if (source) {
        if (const T* value = std::get_if<T>(source))
            return std::make_unique<TagObject>(std::in_place_type<T>, *value);
        return std::make_unique<TagObject>(*source);
    }
    return std::make_unique<TagObject>(std::in_place_type<T>);
}

void DestroyObject(TagObjectPtr& object)
{
    object.reset();
}

// ---- XYZ ----

bool ReadXYZNumber(QDataStream& stream, sCIEXYZ& out)
{
    qint32 x = 0, y = 0, z = 0;
    stream >> x >> y >> z;
    out = sCIEXYZ{FixedToFloat(x), FixedToFloat(y), FixedToFloat(z)};
    return StreamOk(stream);
}

void WriteXYZNumber(QDataStream& stream, const sCIEXYZ& v)
{
    stream << qint32(FloatToFixed(v.X)) << qint32(FloatToFixed(v.Y)) << qint32(FloatToFixed(v.Z));
}

TagObjectPtr ReadXYZ(sTagIO& io)
{
    uint32_t type = 0;
    if (!ReadTagBase(io.stream, type))
        return nullptr;
    if (type != TypeXYZ && type != TypeXYZOld) {
        TagReadFailure(io.stream, "Bad tag signature %x found\n", unsigned(type));
        return nullptr;
    }
    sCIEXYZ v;
    if (!ReadXYZNumber(io.stream, v))
        return nullptr;
    // Some writers store white points on the 0..100 scale.
    while (v.X > 2.0f && v.Y > 2.0f && v.Z > 2.0f) {
        v.X *= 0.1f;
        v.Y *= 0.1f;
        v.Z *= 0.1f;
    }
    return std::make_unique<TagObject>(v);
}

bool WriteXYZ(sTagIO& io)
{
    const sCIEXYZ* v = ObjectToWrite<sCIEXYZ>(io);
    if (!v || !WriteTagBase(io.stream, TypeXYZ))
        return false;
    WriteXYZNumber(io.stream, *v);
    return StreamOk(io.stream);
}

// ---- 'chad' ----

TagObjectPtr ReadMatrix(sTagIO& io)
{
    uint32_t type = 0;
    if (!ReadTagBase(io.stream, type))
        return nullptr;
    if (type != TypeSf32) {
        TagReadFailure(io.stream, "Bad tag signature %x found\n", unsigned(type));
        return nullptr;
    }
    if (io.size < 44 || io.size >= 56) {
        TagReadFailure(io.stream, "Bad array size of %lu entries.\n", (unsigned long)(io.size / 12));
        return nullptr;
    }
    sMatrix3 m;
    for (auto& row : m.m) {
        for (float& e : row) {
            qint32 v = 0;
            io.stream >> v;
            e = FixedToFloat(v);
        }
    }
    if (!StreamOk(io.stream))
        return nullptr;
    return std::make_unique<TagObject>(m);
}

bool WriteMatrix(sTagIO& io)
{
    const sMatrix3* m = ObjectToWrite<sMatrix3>(io);
    if (!m || !WriteTagBase(io.stream, TypeSf32))
        return false;
    for (const auto& row : m->m)
        for (float e : row)
            io.stream << qint32(FloatToFixed(e));
    return StreamOk(io.stream);
}

// ---- 'chrm' ----

TagObjectPtr ReadChromaticity(sTagIO& io)
{
    uint32_t type = 0;
    if (!ReadTagBase(io.stream, type))
        return nullptr;
    if (type != TypeChrm) {
        TagReadFailure(io.stream, "Bad tag signature %x found\n", unsigned(type));
        return nullptr;
    }
    quint16 channels = 0, colorant = 0;
    io.stream >> channels >> colorant;
    if (!StreamOk(io.stream))
        return nullptr;
    if (channels != 3) {
        TagReadFailure(io.stream, "Bad channels count %d.\n", int(channels));
        return nullptr;
    }
    sChromaticity c;
    for (sCIExyY* p : {&c.red, &c.green, &c.blue}) {
        qint32 x = 0, y = 0;
        io.stream >> x >> y;
        *p = sCIExyY{FixedToFloat(x), FixedToFloat(y), 1.0f};
    }
    if (!StreamOk(io.stream))
        return nullptr;
    return std::make_unique<TagObject>(c);
}

bool WriteChromaticity(sTagIO& io)
{
    const sChromaticity* c = ObjectToWrite<sChromaticity>(io);
    if (!c || !WriteTagBase(io.stream, TypeChrm))
        return false;
    io.stream << quint16(3) << quint16(0);
    for (const sCIExyY* p : {&c->red, &c->green, &c->blue})
        io.stream << qint32(FloatToFixed(p->x)) << qint32(FloatToFixed(p->y));
    return StreamOk(io.stream);
}

// ---- 'calt' ----

TagObjectPtr ReadDateTime(sTagIO& io)
{
    uint32_t type = 0;
    if (!ReadTagBase(io.stream, type))
        return nullptr;
    if (type != TypeDtim) {
        TagReadFailure(io.stream, "Bad tag signature %x found\n", unsigned(type));
        return nullptr;
    }
    quint16 f[6] = {};
    for (quint16& v : f)
        io.stream >> v;
    if (!StreamOk(io.stream))
        return nullptr;
    return std::make_unique<TagObject>(QDateTime(QDate(f[0], f[1], f[2]), QTime(f[3], f[4], f[5]), Qt::LocalTime));
}

bool WriteDateTime(sTagIO& io)
{
    const QDateTime* dt = ObjectToWrite<QDateTime>(io);
    if (!dt || !WriteTagBase(io.stream, TypeDtim))
        return false;
    const QDate d = dt->date();
    const QTime t = dt->time();
    io.stream << quint16(d.year()) << quint16(d.month()) << quint16(d.day()) << quint16(t.hour()) << quint16(t.minute())
              << quint16(t.second());
    return StreamOk(io.stream);
}

// ---- raw tags ----

TagObjectPtr CopyOrCreateUnknown(const TagObject* source, uint32_t extra)
{
    if (source) {
        const sUnknownTag* raw = std::get_if<sUnknownTag>(source);
        if (!raw || raw->guard != sUnknownTag::Guard)
            qFatal("destroy_sUnknownTag: invalid memory block\n");
        return std::make_unique<TagObject>(*raw);
    }
    if (extra == 0)
        qFatal("create_sUnknownTag: Block size not defined\n");
    sUnknownTag raw;
    raw.data = QByteArray(int(extra), '\0'); // never leave bytes that could be written uninitialised
    return std::make_unique<TagObject>(std::move(raw));
}

TagObjectPtr ReadUnknown(sTagIO& io)
{
    // The profile reader has checked offset + size against the data; the block is read whole or
    // the tag fails, so no byte of it is ever left unset.
    if (io.size == 0 || io.Remaining() < qint64(io.size) || io.size > uint32_t(INT32_MAX)) {
        TagReadFailure(io.stream, "Bad size %u of tag %x\n", unsigned(io.size), unsigned(io.signature));
        return nullptr;
    }
    sUnknownTag raw;
    raw.data.resize(int(io.size));
    if (io.stream.readRawData(raw.data.data(), int(io.size)) != int(io.size)) {
        TagReadFailure(io.stream, "Truncated tag %x (%u bytes expected)\n", unsigned(io.signature), unsigned(io.size));
        return nullptr;
    }
    return std::make_unique<TagObject>(std::move(raw));
}

bool WriteUnknown(sTagIO& io)
{
    const sUnknownTag* raw = ObjectToWrite<sUnknownTag>(io);
    if (!raw)
        return false;
    return io.stream.writeRawData(raw->data.constData(), raw->data.size()) == raw->data.size();
}

} // namespace

const sTagTypeHandlers XYZTagHandlers{&CopyOrCreateValue<sCIEXYZ>, &DestroyObject, &ReadXYZ, &WriteXYZ};
const sTagTypeHandlers MatrixTagHandlers{&CopyOrCreateValue<sMatrix3>, &DestroyObject, &ReadMatrix, &WriteMatrix};
const sTagTypeHandlers ChromaticityTagHandlers{
    &CopyOrCreateValue<sChromaticity>, &DestroyObject, &ReadChromaticity, &WriteChromaticity};
const sTagTypeHandlers DateTimeTagHandlers{
    &CopyOrCreateValue<QDateTime>, &DestroyObject, &ReadDateTime, &WriteDateTime};
const sTagTypeHandlers UnknownTagHandlers{&CopyOrCreateUnknown, &DestroyObject, &ReadUnknown, &WriteUnknown};

const sTagTypeHandlers& TagTypeDispatch(int32_t signature)
{
    switch (uint32_t(signature)) {
    case MakeSignature("rXYZ"):
    case MakeSignature("gXYZ"):
    case MakeSignature("bXYZ"):
    case MakeSignature("wtpt"):
    case MakeSignature("bkpt"):
        return XYZTagHandlers;
    case MakeSignature("cprt"):
    case MakeSignature("desc"):
    case MakeSignature("dmdd"):
    case MakeSignature("dmnd"):
    case MakeSignature("targ"):
    case MakeSignature("vued"):
        return TextTagHandlers;
    case MakeSignature("chad"):
        return MatrixTagHandlers;
    case MakeSignature("rTRC"):
    case MakeSignature("gTRC"):
    case MakeSignature("bTRC"):
    case MakeSignature("kTRC"):
        return CurveTagHandlers;
    case MakeSignature("A2B0"):
    case MakeSignature("A2B1"):
    case MakeSignature("A2B2"):
    case MakeSignature("B2A0"):
    case MakeSignature("B2A1"):
    case MakeSignature("B2A2"):
    case MakeSignature("gamt"):
    case MakeSignature("pre0"):
    case MakeSignature("pre1"):
    case MakeSignature("pre2"):
        return LUTTagHandlers;
    case MakeSignature("chrm"):
        return ChromaticityTagHandlers;
    case MakeSignature("calt"):
        return DateTimeTagHandlers;
    default:
        return UnknownTagHandlers;
    }
}

} // namespace Vemar::CMM
