#pragma once

// Helpers for the profile tests: a message capture and a small builder of ICC profile bytes, so
// that each test states the few bytes it is about and the rest is a valid profile around them.

#include "cmm/Profile.h"
#include "cmm/Signatures.h"
#include "support/MessageCapture.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace IccTest {

using Vemar::CMM::MakeSignature;

using Vemar::Testing::MessageCapture;

// Big-endian byte writer.
class Bytes
{
public:
    Bytes& u8(uint32_t v)
    {
        data_.append(char(v & 0xFF));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes& s15(double v) { return u32(uint32_t(int32_t(v * 65536.0 + (v < 0 ? -0.5 : 0.5)))); }
    Bytes& sig(const char (&s)[5]) { return u32(MakeSignature(s)); }
    Bytes& raw(const QByteArray& b)
    {
        data_.append(b);
        return *this;
    }
    Bytes& zeros(int n)
    {
        data_.append(QByteArray(n, '\0'));
        return *this;
    }
    Bytes& pad4()
    {
        while (data_.size() % 4)
            data_.append('\0');
        return *this;
    }
    const QByteArray& data() const { return data_; }
    operator QByteArray() const { return data_; }

private:
    QByteArray data_;
};

inline QByteArray XYZTag(double x, double y, double z)
{
    return Bytes().sig("XYZ ").u32(0).s15(x).s15(y).s15(z);
}

inline QByteArray CurvTag(const std::vector<uint16_t>& table)
{
    Bytes b;
    b.sig("curv").u32(0).u32(uint32_t(table.size()));
    for (uint16_t v : table)
        b.u16(v);
    return b;
}

inline QByteArray ParaTag(int function, std::initializer_list<double> params)
{
    Bytes b;
    b.sig("para").u32(0).u16(uint32_t(function)).u16(0);
    for (double p : params)
        b.s15(p);
    return b;
}

inline QByteArray TextTag(const QByteArray& text)
{
    return Bytes().sig("text").u32(0).raw(text).u8(0);
}

inline QByteArray DescTag(const QByteArray& text)
{
    return Bytes().sig("desc").u32(0).u32(uint32_t(text.size() + 1)).raw(text).u8(0).zeros(78);
}

struct MlucRecord
{
    const char* language;
    const char* country;
    QString text;
};

inline QByteArray MlucTag(const std::vector<MlucRecord>& records)
{
    Bytes b;
    b.sig("mluc").u32(0).u32(uint32_t(records.size())).u32(12);
    uint32_t offset = 16 + 12 * uint32_t(records.size());
    Bytes strings;
    for (const auto& r : records) {
        const uint32_t length = 2 * uint32_t(r.text.size());
        b.u8(uint8_t(r.language[0])).u8(uint8_t(r.language[1])).u8(uint8_t(r.country[0])).u8(uint8_t(r.country[1]));
        b.u32(length).u32(offset);
        for (QChar c : r.text)
            strings.u16(c.unicode());
        offset += length;
    }
    return b.raw(strings);
}

inline uint32_t GetU32(const QByteArray& b, int at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8)
        | uint32_t(uint8_t(b[at + 3]));
}

inline void SetU32(QByteArray& b, int at, uint32_t v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

// The signature of four characters that a table of cases holds as a plain string.
inline uint32_t SignatureOf(const char* s)
{
    return MakeSignature(s[0], s[1], s[2], s[3]);
}

// A whole profile: header, directory and tags (each padded to 4, in the order given).
struct IccBuilder
{
    uint32_t version = 0x02100000;
    uint32_t deviceClass = MakeSignature("mntr");
    uint32_t colorSpace = MakeSignature("RGB ");
    uint32_t pcs = MakeSignature("XYZ ");
    uint32_t flags = 0;
    uint32_t attributes[2] = {0, 0};
    std::vector<std::pair<uint32_t, QByteArray>> tags;

    IccBuilder& tag(const char (&s)[5], const QByteArray& data)
    {
        tags.emplace_back(MakeSignature(s), data);
        return *this;
    }

    QByteArray build() const
    {
        Bytes h;
        h.u32(0).sig("test").u32(version).u32(deviceClass).u32(colorSpace).u32(pcs);
        h.u16(2020).u16(5).u16(17).u16(12).u16(30).u16(45);
        h.sig("acsp").sig("APPL").u32(flags).sig("none").u32(0).u32(attributes[0]).u32(attributes[1]);
        h.u32(0).s15(0.9642).s15(1.0).s15(0.8249).sig("test").zeros(44);
        h.u32(uint32_t(tags.size()));
        uint32_t offset = 132 + 12 * uint32_t(tags.size());
        Bytes body;
        for (const auto& [signature, data] : tags) {
            h.u32(signature).u32(offset).u32(uint32_t(data.size()));
            body.raw(data).pad4();
            offset = 132 + 12 * uint32_t(tags.size()) + uint32_t(body.data().size());
        }
        QByteArray all = QByteArray(h) + QByteArray(body);
        SetU32(all, 0, uint32_t(all.size()));
        return all;
    }
};

// The bytes of one tag of a written profile (by its directory entry), or empty.
inline QByteArray TagBytes(const QByteArray& profile, uint32_t signature)
{
    const uint32_t count = GetU32(profile, 128);
    for (uint32_t k = 0; k < count; ++k) {
        const int at = 132 + 12 * int(k);
        if (GetU32(profile, at) == signature)
            return profile.mid(int(GetU32(profile, at + 4)), int(GetU32(profile, at + 8)));
    }
    return QByteArray();
}

inline Vemar::CMM::cProfile::ptr_t Read(const QByteArray& bytes)
{
    Vemar::CMM::cProfile::ptr_t p(new Vemar::CMM::cProfile);
    if (!p->OpenFromMemory(bytes.constData(), bytes.size()))
        return nullptr;
    return p;
}

inline QByteArray Write(Vemar::CMM::cProfile& profile)
{
    QBuffer buffer;
    if (!profile.Save(buffer))
        return QByteArray();
    return buffer.data();
}

// The profile ID of the bytes of a profile: the MD5 of its bytes with its flags, rendering intent
// and ID taken as zeros.
inline QByteArray ExpectedId(QByteArray bytes)
{
    for (int at : {44, 45, 46, 47, 64, 65, 66, 67})
        bytes[at] = 0;
    for (int at = 84; at < 100; ++at)
        bytes[at] = 0;
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// A 16-bit LUT of three channels on a grid of 60 points, 1.2 MiB of grid values all equal to value:
// over 1 MiB, so that the file reader reads it from the file as its reader goes.
inline QByteArray LargeLut16(uint16_t value)
{
    Bytes b;
    b.sig("mft2").u32(0).u8(3).u8(3).u8(60).u8(0);
    for (int k = 0; k < 9; ++k)
        b.s15(k % 4 == 0 ? 1.0 : 0.0);
    b.u16(0).u16(0);
    QByteArray grid(2 * 60 * 60 * 60 * 3, '\0');
    for (int k = 0; k < grid.size(); k += 2) {
        grid[k] = char(value >> 8);
        grid[k + 1] = char(value);
    }
    return b.raw(grid);
}

inline bool WriteInPlace(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.write(bytes) == bytes.size();
}

// An 'mAB ' of n inputs and n outputs without grid or matrix, whose A, M and B curves are one set:
// a 'curv' of longest entries, then identities of no entries (one curve of 4096 entries with
// parametric set), each on a four-byte boundary; padded with zeros to size bytes when shorter.
inline QByteArray CurvesOnlyAtoB(int channels, int longest, bool parametric, int size = 0)
{
    std::vector<uint16_t> ramp(static_cast<size_t>(longest));
    for (int k = 0; k < longest; ++k)
        ramp[size_t(k)] = uint16_t(std::lround(std::pow(k / double(longest - 1), 2.2) * 65535.0));
    Bytes curves;
    curves.raw(CurvTag(ramp)).pad4();
    for (int k = 1; k < channels; ++k)
        curves.raw(parametric ? ParaTag(0, {1.8}) : CurvTag({})).pad4();
    Bytes b;
    b.sig("mAB ").u32(0).u8(uint32_t(channels)).u8(uint32_t(channels)).u16(0);
    b.u32(32).u32(0).u32(32).u32(0).u32(32);
    QByteArray tag = b.raw(curves);
    if (tag.size() < size)
        tag.append(QByteArray(size - tag.size(), '\0'));
    return tag;
}

// A version 4 profile of a colour space of as many channels as the LUT has (up to 15) with its
// white point, whose 'A2B0' is lut; entries LUT entries (1 to 10: the AtoB, BtoA, gamut and
// preview signatures) name its bytes.
inline QByteArray ProfileNamingOneLut(const QByteArray& lut, int entries)
{
    IccBuilder b;
    b.version = 0x04200000;
    b.colorSpace = MakeSignature("MCHG");
    b.tag("A2B0", lut).tag("wtpt", XYZTag(0.9642, 1.0, 0.8249));
    if (entries > 1)
        for (const char* sig : {"A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "gamt", "pre0", "pre1", "pre2"})
            b.tags.emplace_back(SignatureOf(sig), XYZTag(0, 0, 0));
    QByteArray bytes = b.build();
    for (int k = 2; k < entries + 1; ++k) {
        SetU32(bytes, 132 + 12 * k + 4, GetU32(bytes, 132 + 4));
        SetU32(bytes, 132 + 12 * k + 8, GetU32(bytes, 132 + 8));
    }
    return bytes;
}

} // namespace IccTest
