#include "cmm/FloatRounding.h"
#include "cmm/Profile.h"
#include "cmm/TagTypes.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>

// The LUT kind ('A2B0'-'A2B2', 'B2A0'-'B2A2', 'gamt', 'pre0'-'pre2'), read from 'mft1', 'mft2',
// 'mAB ' and 'mBA ' tags and written back as the type it was read from.
//
// Channel counts, table lengths and grid sizes come from the file: each is checked, in 64-bit
// arithmetic, against the LUT's limits and against the bytes the tag really has before anything is
// allocated. One-entry tables and one-point grids are refused (they have no slope to interpolate).

namespace Vemar::CMM {

namespace {

constexpr uint32_t TypeLut8 = MakeSignature("mft1");
constexpr uint32_t TypeLut16 = MakeSignature("mft2");
constexpr uint32_t TypeAtoB = MakeSignature("mAB ");
constexpr uint32_t TypeBtoA = MakeSignature("mBA ");
constexpr uint32_t SpaceLab = MakeSignature("Lab ");
constexpr float Lab8Scale = 1.00390625f; // 257 / 256

enum class Side
{
    AtoB,
    BtoA,
    Gamut,
    Preview,
    Other
};

Side SideOf(int32_t signature)
{
    switch (uint32_t(signature)) {
    case MakeSignature("A2B0"):
    case MakeSignature("A2B1"):
    case MakeSignature("A2B2"):
        return Side::AtoB;
    case MakeSignature("B2A0"):
    case MakeSignature("B2A1"):
    case MakeSignature("B2A2"):
        return Side::BtoA;
    case MakeSignature("gamt"):
        return Side::Gamut;
    case MakeSignature("pre0"):
    case MakeSignature("pre1"):
    case MakeSignature("pre2"):
        return Side::Preview;
    default:
        return Side::Other;
    }
}

// Tags whose input side carries PCS values.
bool PCSInput(int32_t signature)
{
    const Side side = SideOf(signature);
    return side == Side::BtoA || side == Side::Gamut || side == Side::Preview;
}

bool Ok(const QDataStream& s)
{
    return s.status() == QDataStream::Ok;
}

bool CheckChannels(sTagIO& io, int inputs, int outputs)
{
    if (inputs < 1 || outputs < 1 || inputs > MaxLUTChannels || outputs > MaxLUTChannels) {
        TagReadFailure(io.stream, "Bad LUT channel counts: %d inputs, %d outputs\n", inputs, outputs);
        return false;
    }
    return true;
}

// outputs x points^inputs, or 0 when it passes the LUT's limit (or the grid is refused).
uint64_t GridEntries(sTagIO& io, int points, int inputs, int outputs)
{
    if (points == 1) {
        TagReadFailure(io.stream, "Bad LUT grid of 1 point per dimension\n");
        return 0;
    }
    if (inputs > MaxGridInputs) {
        TagReadFailure(io.stream, "Bad LUT grid with %d inputs\n", inputs);
        return 0;
    }
    uint64_t entries = uint64_t(outputs);
    for (int k = 0; k < inputs; ++k) {
        entries *= uint64_t(points);
        if (entries > cLUT::MaxGridEntries) {
            TagReadFailure(
                io.stream, "Too large LUT grid: %d points, %d inputs, %d outputs\n", points, inputs, outputs);
            return 0;
        }
    }
    return entries;
}

bool CheckFits(sTagIO& io, uint64_t bytes)
{
    if (bytes > uint64_t(std::max<qint64>(io.Remaining(), 0))) {
        TagReadFailure(io.stream, "LUT tag %x needs %llu more bytes than it has\n", unsigned(io.signature),
            (unsigned long long)(bytes - uint64_t(std::max<qint64>(io.Remaining(), 0))));
        return false;
    }
    return true;
}

bool CheckTableEntries(sTagIO& io, int entries)
{
    if (entries == 1) {
        TagReadFailure(io.stream, "Bad LUT table of 1 entry\n");
        return false;
    }
    return true;
}

void ReadMatrix1(QDataStream& s, sMatrix3Fixed& m)
{
    for (auto& row : m.m)
        for (int32_t& e : row) {
            qint32 v = 0;
            s >> v;
            e = v;
        }
}

// The matrix of an 8/16-bit LUT is used only with 3 inputs and when it is not the identity.
void ApplyMatrix1(cLUT& lut, const sMatrix3Fixed& m)
{
    if (lut.Inputs() == 3 && !MatrixFixedEquals(m, MatrixFixedIdentity(), 1e-4f))
        lut.SetMatrix(m);
}

// Input (which 1) or output (which 2) tables: kept only when one of them is not the identity.
bool ReadTables(sTagIO& io, cLUT& lut, int which, int channels, int entries, bool bytes)
{
    cToneCurve curves[MaxLUTChannels];
    bool identity = true;
    for (int c = 0; c < channels; ++c) {
        std::vector<uint16_t> table(static_cast<size_t>(entries));
        const bool ok = bytes ? ReadBytesAsWords(io.stream, table.data(), table.size())
                              : ReadWords(io.stream, table.data(), table.size());
        if (!ok)
            return false;
        identity = identity && IsIdentityTable(table.data(), entries);
        curves[c].SetTable(std::move(table));
    }
    if (!identity)
        lut.TakeCurves(which, curves);
    return true;
}

bool ReadLut16(sTagIO& io, cLUT& lut)
{
    QDataStream& s = io.stream;
    quint8 inputs = 0, outputs = 0, points = 0, pad = 0;
    s >> inputs >> outputs >> points >> pad;
    sMatrix3Fixed matrix;
    ReadMatrix1(s, matrix);
    quint16 inEntries = 0, outEntries = 0;
    s >> inEntries >> outEntries;
    if (!Ok(s) || !CheckChannels(io, inputs, outputs) || !CheckTableEntries(io, inEntries)
        || !CheckTableEntries(io, outEntries))
        return false;
    uint64_t gridEntries = 0;
    if (points != 0 && (gridEntries = GridEntries(io, points, inputs, outputs)) == 0)
        return false;
    const uint64_t bytes = 2 * (uint64_t(inEntries) * inputs + gridEntries + uint64_t(outEntries) * outputs);
    if (!CheckFits(io, bytes) || !lut.AllocGrid(points, inputs, outputs, false)) {
        s.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    ApplyMatrix1(lut, matrix);
    if (inEntries != 0 && !ReadTables(io, lut, 1, inputs, inEntries, false))
        return false;
    if (!ReadWords(s, lut.GridData(), size_t(gridEntries)))
        return false;
    if (outEntries != 0 && !ReadTables(io, lut, 2, outputs, outEntries, false))
        return false;
    return Ok(s);
}

// The 16-bit white of a colour space, as the end points of transforms give it.
int SpaceWhite(uint32_t space, uint16_t white[4])
{
    switch (space) {
    case MakeSignature("RGB "):
        white[0] = white[1] = white[2] = 0xFFFF;
        return 3;
    case MakeSignature("CMY "):
        white[0] = white[1] = white[2] = 0;
        return 3;
    case MakeSignature("CMYK"):
        white[0] = white[1] = white[2] = white[3] = 0;
        return 4;
    case MakeSignature("GRAY"):
        white[0] = 0xFFFF;
        return 1;
    case MakeSignature("Lab "):
        white[0] = 0xFF00;
        white[1] = white[2] = 0x8000;
        return 3;
    default:
        return 0;
    }
}

double WhiteError(const cLUT& lut, const uint16_t* white, int channels)
{
    uint16_t in[MaxLUTChannels] = {0xFF00, 0x8000, 0x8000};
    uint16_t out[MaxLUTChannels] = {};
    lut.Eval(in, out);
    double error = 0.0;
    for (int k = 0; k < std::min(channels, lut.Outputs()); ++k) {
        const double d = double(out[k]) - double(white[k]);
        error += d * d;
    }
    return error;
}

// The two read-time adjustments of an 8-bit LUT in a Lab-PCS profile, and whether each applies.
struct Lab8Steps
{
    bool matrix = false;
    bool grid = false;
};

Lab8Steps Lab8StepsFor(const cProfile& profile, int32_t signature)
{
    Lab8Steps steps;
    if (profile.PCS() != SpaceLab)
        return steps;
    if (profile.ColorSpace() == SpaceLab) {
        steps.matrix = steps.grid = true;
    } else if (PCSInput(signature)) {
        steps.matrix = true;
    } else {
        steps.grid = true;
    }
    return steps;
}

bool ReadLut8(sTagIO& io, cLUT& lut)
{
    QDataStream& s = io.stream;
    quint8 inputs = 0, outputs = 0, points = 0, pad = 0;
    s >> inputs >> outputs >> points >> pad;
    sMatrix3Fixed matrix;
    ReadMatrix1(s, matrix);
    if (!Ok(s))
        return false;
    points = std::min<quint8>(points, 100);
    inputs = std::min<quint8>(inputs, MaxLUTChannels);
    outputs = std::min<quint8>(outputs, MaxLUTChannels);
    if (!CheckChannels(io, inputs, outputs))
        return false;
    uint64_t gridEntries = 0;
    if (points != 0 && (gridEntries = GridEntries(io, points, inputs, outputs)) == 0)
        return false;
    const uint64_t bytes = 256 * uint64_t(inputs) + gridEntries + 256 * uint64_t(outputs);
    if (!CheckFits(io, bytes) || !lut.AllocGrid(points, inputs, outputs, false)) {
        s.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    ApplyMatrix1(lut, matrix);
    if (!ReadTables(io, lut, 1, inputs, 256, true) || !ReadBytesAsWords(s, lut.GridData(), size_t(gridEntries))
        || !ReadTables(io, lut, 2, outputs, 256, true) || !Ok(s))
        return false;

    const Lab8Steps steps = Lab8StepsFor(io.profile, io.signature);
    // Matrix 1 acts on three channels; a LUT of other input counts has none to scale.
    if (steps.matrix && lut.Inputs() == 3) {
        // Scaled in double: single precision would lose the low bits of large elements, and the
        // writer could then no longer give back the file's values.
        const sMatrix3Fixed m1 = (lut.Flags() & cLUT::StageMatrix1) ? lut.Matrix1() : MatrixFixedIdentity();
        sMatrix3Fixed scaled;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                scaled.m[r][c] = RoundHalfAway(double(m1.m[r][c]) * double(Lab8Scale));
        lut.SetMatrix1Exact(scaled);
    }
    if (steps.grid) {
        uint16_t* g = lut.GridData();
        for (uint64_t k = 0; k < gridEntries; ++k)
            g[k] &= 0xFF00;
    }
    uint16_t white[4] = {};
    const int channels = SpaceWhite(io.profile.ColorSpace(), white);
    if ((lut.Flags() & cLUT::StageMatrix1) && channels > 0 && lut.Inputs() == 3) {
        lut.SetGrayAxisFix(false);
        const double off = WhiteError(lut, white, channels);
        lut.SetGrayAxisFix(true);
        const double on = WhiteError(lut, white, channels);
        lut.SetGrayAxisFix(std::sqrt(on) < std::sqrt(off));
    }
    return true;
}

bool AlignToFour(QDataStream& s)
{
    QIODevice* d = s.device();
    const qint64 pos = d->pos();
    return (pos & 3) == 0 || d->seek((pos + 3) & ~qint64(3));
}

// Resampling brings every curve of a set to the longest one's entries. Up to 4096 entries a curve,
// that costs what a parametric curve of a few bytes costs anyway; what it adds beyond is bounded by
// what the whole profile holds, so that one long curve beside short ones cannot make a set of long
// ones out of a few bytes, nor several sets, tags or entries naming one tag multiply that: all the
// profile's sets together add at most its room (sExpansionRoom). Real profiles never come near it.
bool ResamplingFits(sTagIO& io, const cToneCurve* curves, int count, int longest)
{
    constexpr int ParametricEntries = 4096;
    uint64_t added = 0;
    for (int k = 0; k < count; ++k)
        added += 2 * uint64_t(longest - std::max(curves[k].EntryCount(), std::min(longest, ParametricEntries)));
    sExpansionRoom own("", io.size);
    sExpansionRoom& room = io.room ? *io.room : own;
    if (added > room.left) {
        io.stream.setStatus(QDataStream::ReadCorruptData);
        qCritical("Curves of LUT tag %x resampled to %d entries would take %llu bytes more, past the %llu left of what "
                  "the %llu bytes of '%s' profile allow\n",
            unsigned(io.signature), longest, (unsigned long long)added, (unsigned long long)room.left,
            (unsigned long long)room.profileSize, room.profileName);
        return false;
    }
    room.left -= added;
    return true;
}

bool ReadCurveSet(sTagIO& io, cLUT& lut, int which, int count)
{
    cToneCurve curves[MaxLUTChannels];
    int longest = 0;
    for (int k = 0; k < count; ++k) {
        if (!ReadCurve(io, curves[k]))
            return false;
        if (!AlignToFour(io.stream)) {
            io.stream.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        longest = std::max(longest, curves[k].EntryCount());
    }
    if (!ResamplingFits(io, curves, count, longest))
        return false;
    for (int k = 0; k < count; ++k)
        if (curves[k].EntryCount() != longest)
            curves[k].Resample(longest);
    lut.TakeCurves(which, curves);
    return true;
}

bool ReadMatrixStage(sTagIO& io, cLUT& lut, uint32_t stage)
{
    sMatrix3Fixed m;
    ReadMatrix1(io.stream, m);
    sVector3Fixed offset;
    for (int32_t& v : offset.v) {
        qint32 e = 0;
        io.stream >> e;
        v = e;
    }
    if (!Ok(io.stream))
        return false;
    lut.SetMatrixStage(stage, m, offset);
    return true;
}

bool ReadCLUT(sTagIO& io, cLUT& lut)
{
    QDataStream& s = io.stream;
    quint8 points[16] = {};
    quint8 precision = 0;
    char pad[3];
    const int got = s.readRawData(reinterpret_cast<char*>(points), 16);
    s >> precision;
    if (got != 16 || s.readRawData(pad, 3) != 3 || !Ok(s)) {
        TagReadFailure(s, "Invalid CLUT structure\n");
        return false;
    }
    const int inputs = lut.Inputs();
    const int outputs = lut.Outputs();
    for (int k = 1; k < inputs; ++k) {
        if (points[k] != points[0]) {
            TagReadFailure(
                s, "CLUT grid points differ between dimensions (%d and %d)\n", int(points[0]), int(points[k]));
            return false;
        }
    }
    if (points[0] == 0) {
        TagReadFailure(s, "Bad CLUT of 0 grid points\n");
        return false;
    }
    if (precision != 1 && precision != 2) {
        TagReadFailure(s, "Unknow CLUT precission of '%d'\n", int(precision));
        return false;
    }
    const uint64_t entries = GridEntries(io, points[0], inputs, outputs);
    if (entries == 0 || !CheckFits(io, entries * precision))
        return false;
    if (!lut.AllocGrid(points[0], inputs, outputs, false)) {
        s.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    lut.SetPrecision(precision);
    return precision == 1 ? ReadBytesAsWords(s, lut.GridData(), size_t(entries))
                          : ReadWords(s, lut.GridData(), size_t(entries));
}

bool ReadLutAB(sTagIO& io, cLUT& lut, bool atob)
{
    QDataStream& s = io.stream;
    quint8 inputs = 0, outputs = 0;
    quint16 pad = 0;
    quint32 offsets[5] = {}; // B curves, matrix, M curves, CLUT, A curves
    s >> inputs >> outputs >> pad;
    for (quint32& o : offsets)
        s >> o;
    if (!Ok(s) || !CheckChannels(io, inputs, outputs))
        return false;
    lut.AllocGrid(0, inputs, outputs, false);
    for (int e = 0; e < 5; ++e) {
        const quint32 offset = offsets[e];
        if (offset == 0)
            continue;
        if (offset < 32 || offset >= io.size) {
            TagReadFailure(s, "Bad element offset %u in LUT tag %x\n", unsigned(offset), unsigned(io.signature));
            return false;
        }
        if (!s.device()->seek(io.offset + offset)) {
            s.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        bool ok = false;
        switch (e) {
        case 0:
            ok = atob ? ReadCurveSet(io, lut, 2, outputs) : ReadCurveSet(io, lut, 1, inputs);
            break;
        case 1:
            ok = ReadMatrixStage(io, lut, atob ? cLUT::StageMatrix4 : cLUT::StageMatrix3);
            break;
        case 2:
            ok = atob ? ReadCurveSet(io, lut, 4, outputs) : ReadCurveSet(io, lut, 3, inputs);
            break;
        case 3:
            ok = ReadCLUT(io, lut);
            break;
        case 4:
            ok = atob ? ReadCurveSet(io, lut, 1, inputs) : ReadCurveSet(io, lut, 2, outputs);
            break;
        }
        if (!ok)
            return false;
    }
    if (!Ok(s))
        return false;

    // Version 4 Lab is encoded differently from the version 2 Lab of the 16-bit pipeline. Only the
    // sides that carry Lab values change encoding, and only when they have the three Lab channels.
    const cProfile& p = io.profile;
    if (p.PCS() == SpaceLab && p.IsVersion4()) {
        const Side side = SideOf(io.signature);
        const bool labSpace = p.ColorSpace() == SpaceLab;
        const bool labIn = PCSInput(io.signature) || (side == Side::AtoB && labSpace);
        const bool labOut = side == Side::AtoB || side == Side::Preview || (side == Side::BtoA && labSpace);
        uint32_t flags = lut.Flags();
        if (labIn && inputs >= 3)
            flags |= cLUT::StageLabV2ToV4;
        if (labOut && outputs >= 3)
            flags |= cLUT::StageLabV4ToV2;
        if (flags != lut.Flags())
            lut.SetFlags(flags);
    }
    return true;
}

TagObjectPtr ReadLUTTag(sTagIO& io)
{
    uint32_t type = 0;
    if (!ReadTagBase(io.stream, type))
        return nullptr;
    cLUT lut;
    lut.SetTagType(type);
    bool ok = false;
    switch (type) {
    case TypeLut8:
        ok = ReadLut8(io, lut);
        break;
    case TypeLut16:
        ok = ReadLut16(io, lut);
        break;
    case TypeAtoB:
        ok = ReadLutAB(io, lut, true);
        break;
    case TypeBtoA:
        ok = ReadLutAB(io, lut, false);
        break;
    default:
        TagReadFailure(io.stream, "Bad tag signature %x found\n", unsigned(type));
        return nullptr;
    }
    if (!ok || !Ok(io.stream))
        return nullptr;
    return std::make_unique<TagObject>(std::move(lut));
}

// ---- writing ----

void WriteMatrix1(QDataStream& s, const cLUT& lut)
{
    const sMatrix3Fixed m = (lut.Flags() & cLUT::StageMatrix1) ? lut.Matrix1() : MatrixFixedIdentity();
    for (const auto& row : m.m)
        for (int32_t e : row)
            s << qint32(e);
}

bool WriteLut16(sTagIO& io, const cLUT& lut)
{
    QDataStream& s = io.stream;
    const int inputs = lut.Inputs(), outputs = lut.Outputs();
    const bool inTables = lut.Flags() & cLUT::StageInputCurves;
    const bool outTables = lut.Flags() & cLUT::StageOutputCurves;
    const int n = inTables ? lut.CurveEntries(1) : 2;
    const int m = outTables ? lut.CurveEntries(2) : 2;
    s << quint8(inputs) << quint8(outputs) << quint8(lut.GridPoints()) << quint8(0);
    WriteMatrix1(s, lut);
    s << quint16(n) << quint16(m);
    static const uint16_t ramp[2] = {0, 0xFFFF};
    for (int c = 0; c < inputs; ++c) {
        const cToneCurve& t = lut.Curves(1)[c];
        inTables ? WriteWords(s, t.Data(), t.Table().size()) : WriteWords(s, ramp, 2);
    }
    WriteWords(s, lut.Grid().data(), lut.Grid().size());
    for (int c = 0; c < outputs; ++c) {
        const cToneCurve& t = lut.Curves(2)[c];
        outTables ? WriteWords(s, t.Data(), t.Table().size()) : WriteWords(s, ramp, 2);
    }
    return Ok(s);
}

quint8 To8(uint16_t v)
{
    return quint8((uint32_t(v) + 127) / 257);
}

bool WriteLut8(sTagIO& io, const cLUT& lut)
{
    QDataStream& s = io.stream;
    const int inputs = lut.Inputs(), outputs = lut.Outputs();
    const bool inTables = lut.Flags() & cLUT::StageInputCurves;
    const bool outTables = lut.Flags() & cLUT::StageOutputCurves;
    if (inTables && lut.CurveEntries(1) != 256) {
        qCritical("LUT8 needs 256 entries on prelinearization\n");
        return false;
    }
    if (outTables && lut.CurveEntries(2) != 256) {
        qCritical("LUT8 needs 256 entries on postlinearization\n");
        return false;
    }
    // Undo what reading did in a Lab-PCS profile, so that reading what is written gives the same
    // LUT again instead of drifting on every round trip.
    const Lab8Steps steps = Lab8StepsFor(io.profile, io.signature);
    s << quint8(inputs) << quint8(outputs) << quint8(lut.GridPoints()) << quint8(0);
    if (steps.matrix && inputs == 3) {
        // Reading scaled the file's matrix by 257/256 (an identity one became 257/256 itself).
        const sMatrix3Fixed m = (lut.Flags() & cLUT::StageMatrix1) ? lut.Matrix1() : MatrixFixedIdentity();
        for (const auto& row : m.m)
            for (int32_t e : row)
                s << qint32(std::lround(double(e) / double(Lab8Scale)));
    } else {
        WriteMatrix1(s, lut);
    }
    QByteArray bytes;
    bytes.reserve(256 * (inputs + outputs) + int(lut.Grid().size()));
    for (int c = 0; c < inputs; ++c)
        for (int k = 0; k < 256; ++k)
            bytes.append(char(inTables ? To8(lut.Curves(1)[c].Table()[size_t(k)]) : quint8(k)));
    for (uint16_t v : lut.Grid())
        bytes.append(char(steps.grid ? quint8(std::min<uint32_t>((uint32_t(v) + 128) >> 8, 255)) : To8(v)));
    for (int c = 0; c < outputs; ++c)
        for (int k = 0; k < 256; ++k)
            bytes.append(char(outTables ? To8(lut.Curves(2)[c].Table()[size_t(k)]) : quint8(k)));
    return s.writeRawData(bytes.constData(), bytes.size()) == bytes.size() && Ok(s);
}

bool WriteCurveSet(sTagIO& io, const cLUT& lut, int which, int count)
{
    const cToneCurve* curves = lut.Curves(which);
    for (int k = 0; k < count; ++k)
        if (!WriteCurve(io, curves[k]) || !PadToFour(io.stream))
            return false;
    return true;
}

bool WriteMatrixStage(QDataStream& s, const sMatrix3Fixed& m, const sVector3Fixed& offset)
{
    for (const auto& row : m.m)
        for (int32_t e : row)
            s << qint32(e);
    for (int32_t v : offset.v)
        s << qint32(v);
    return Ok(s);
}

bool WriteCLUT(QDataStream& s, const cLUT& lut)
{
    const quint8 points = quint8(lut.GridPoints());
    for (int k = 0; k < 16; ++k)
        s << points;
    const int precision = lut.Precision();
    s << quint8(precision) << quint8(0) << quint8(0) << quint8(0);
    if (precision != 1)
        return WriteWords(s, lut.Grid().data(), lut.Grid().size());
    QByteArray bytes(int(lut.Grid().size()), '\0');
    for (size_t k = 0; k < lut.Grid().size(); ++k)
        bytes[int(k)] = char(To8(lut.Grid()[k]));
    return s.writeRawData(bytes.constData(), bytes.size()) == bytes.size() && Ok(s);
}

bool WriteLutAB(sTagIO& io, const cLUT& lut, bool atob)
{
    QDataStream& s = io.stream;
    QIODevice* d = s.device();
    const uint32_t flags = lut.Flags();
    const int inputs = lut.Inputs(), outputs = lut.Outputs();
    s << quint8(inputs) << quint8(outputs) << quint16(0);
    const qint64 offsetField = d->pos();
    for (int k = 0; k < 5; ++k)
        s << quint32(0);
    quint32 offsets[5] = {};
    auto mark = [&](int e) { offsets[e] = quint32(d->pos() - io.offset); };
    const uint32_t bFlag = atob ? cLUT::StageOutputCurves : cLUT::StageInputCurves;
    const uint32_t matrixFlag = atob ? cLUT::StageMatrix4 : cLUT::StageMatrix3;
    const uint32_t mFlag = atob ? cLUT::StageCurves4 : cLUT::StageCurves3;
    const uint32_t aFlag = atob ? cLUT::StageInputCurves : cLUT::StageOutputCurves;
    if (flags & bFlag) {
        mark(0);
        if (!WriteCurveSet(io, lut, atob ? 2 : 1, atob ? outputs : inputs))
            return false;
    }
    if (flags & matrixFlag) {
        mark(1);
        if (!WriteMatrixStage(s, atob ? lut.Matrix4() : lut.Matrix3(), atob ? lut.Offset4() : lut.Offset3()) ||
            !PadToFour(s))
            return false;
    }
    if (flags & mFlag) {
        mark(2);
        if (!WriteCurveSet(io, lut, atob ? 4 : 3, atob ? outputs : inputs))
            return false;
    }
    if (flags & cLUT::StageGrid) {
        mark(3);
        // Every element starts on a four-byte boundary; a 16-bit grid of an odd entry count or an
        // 8-bit grid would otherwise shift the curves after it, which other readers reject.
        if (!WriteCLUT(s, lut) || !PadToFour(s))
            return false;
    }
    if (flags & aFlag) {
        mark(4);
        if (!WriteCurveSet(io, lut, atob ? 1 : 2, atob ? inputs : outputs))
            return false;
    }
    const qint64 end = d->pos();
    if (!d->seek(offsetField))
        return false;
    for (quint32 o : offsets)
        s << o;
    return d->seek(end) && Ok(s);
}

bool WriteLUTTag(sTagIO& io)
{
    const cLUT* lut = TagValue<cLUT>(io.object);
    if (!lut) {
        qCritical("Tag %x does not hold a value of its kind\n", unsigned(io.signature));
        return false;
    }
    const uint32_t type = lut->TagType();
    if (type != TypeLut8 && type != TypeLut16 && type != TypeAtoB && type != TypeBtoA) {
        qCritical("Bad tag signature %x found\n", unsigned(type));
        return false;
    }
    if (!WriteTagBase(io.stream, type))
        return false;
    switch (type) {
    case TypeLut8:
        return WriteLut8(io, *lut);
    case TypeLut16:
        return WriteLut16(io, *lut);
    case TypeAtoB:
        return WriteLutAB(io, *lut, true);
    default:
        return WriteLutAB(io, *lut, false);
    }
}

TagObjectPtr CopyOrCreateLUT(const TagObject* source, uint32_t)
{
    if (source)
        return std::make_unique<TagObject>(*source);
    return std::make_unique<TagObject>(std::in_place_type<TagHeld<cLUT>>);
}

void DestroyLUT(TagObjectPtr& object)
{
    object.reset();
}

} // namespace

const sTagTypeHandlers LUTTagHandlers{&CopyOrCreateLUT, &DestroyLUT, &ReadLUTTag, &WriteLUTTag};

bool TagsReadAlike(int32_t a, int32_t b)
{
    const sTagTypeHandlers* kind = &TagTypeDispatch(a);
    if (kind != &TagTypeDispatch(b))
        return false;
    // Neither reader looks at the signature but to name it in a message.
    if (kind == &TextTagHandlers || kind == &UnknownTagHandlers)
        return true;
    const Side side = SideOf(a);
    return side != Side::Other && side != Side::Gamut && side == SideOf(b);
}

} // namespace Vemar::CMM
