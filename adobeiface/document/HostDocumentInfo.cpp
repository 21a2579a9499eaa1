/*
 * Reads a document description from a Qt data stream, writes one back, and derives the rectangles
 * and plane list of a run from it. parse goes through readGeometry, readColoursAndTables and
 * limitsProblem in that order; the first problem text ends it and becomes error(). The stream
 * carries no field tags, so the readers and serialize must keep the same order and widths.
 * workingArea is the common frame: maskRect and transparencyRect clip to it and count from its
 * corner, and their 32-bit sums rely on the ranges limitsProblem has checked.
 */
#include "adobeiface/document/HostDocumentInfo.h"

#include "datastorage/channels/DataChannel.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QtGlobal>

#include <climits>
#include <cstring>
#include <stdexcept>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

constexpr int kColourPayload = 20;
// The whole table travels whatever the entry count: a palette using 2 entries still takes 1024
// bytes.
constexpr int kPaletteBytes = 1024;

bool fitsInt32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

bool isSampleType(ChannelType type)
{
    return type == ChannelType_u8 || type == ChannelType_u16 || type == ChannelType_f32;
}

// clip(X, W): X itself when empty, else cut to W; then moved into pyramid coordinates. What comes
// out empty is the empty rectangle at the origin, never an inverted one.
DataRect clipToArea(const DataRect& x, const DataRect& w)
{
    if (x.isEmpty())
        return DataRect();
    const DataRect c{std::max(x.left, w.left), std::max(x.top, w.top), std::min(x.right, w.right),
        std::min(x.bottom, w.bottom)};
    if (c.isEmpty())
        return DataRect();
    // With x (10, 10, 50, 50) and w (-20, 0, 40, 30) the cut is (10, 10, 40, 30), and the result
    // counted from w's corner is (30, 10, 60, 30).
    return DataRect(c.left - w.left, c.top - w.top, c.right - w.left, c.bottom - w.top);
}

// The four channel values and the fifth word, as they lie in the colour value.
void writeColour(QDataStream& stream, const ColorExchange& colour)
{
    static_assert(sizeof colour.values == kColourPayload, "the payload is the colour's five words");
    // A QByteArray goes out as a 32-bit length and then its raw bytes, so the stream's byte order
    // does not touch the values.
    stream << QByteArray(reinterpret_cast<const char*>(colour.values), kColourPayload);
}

// The description's readers: each returns what is wrong with what it read, or null.
const char* readChannels(QDataStream& stream, int64_t listLimit, ChannelSet& set)
{
    qint32 count = 0;
    stream >> count;
    // Bounds the loop by what the block could hold: 400 bytes allow at most 100 ids. A count of
    // zero or less reads as an empty list.
    if (count > listLimit)
        return "a channel list is longer than the block";
    for (qint32 i = 0; i < count; ++i) {
        qint32 id = 0;
        stream >> id;
        if (!IsValidChannelId(id))
            return "a channel id lies outside 0..24";
        set.insert(id);
    }
    return nullptr;
}

const char* readSize(QDataStream& stream, QSize& s)
{
    qint32 w = 0, h = 0;
    stream >> w >> h;
    if (w < 0 || h < 0)
        return "a size is negative";
    s = QSize(w, h);
    return nullptr;
}

void readPoint(QDataStream& stream, QPoint& p)
{
    qint32 x = 0, y = 0;
    stream >> x >> y;
    p = QPoint(x, y);
}

const char* readRect(QDataStream& stream, DataRect& r)
{
    qint32 x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    stream >> x1 >> y1 >> x2 >> y2;
    // The stream holds inclusive corners while DataRect ends one past them, so x2 = 99 becomes
    // right = 100. The sum is made in 64 bits because x2 may be the largest int32. Where the block
    // has ended, the zeros read give the 1 x 1 rectangle at the origin.
    const int64_t right = int64_t(x2) + 1;
    const int64_t bottom = int64_t(y2) + 1;
    if (!fitsInt32(right) || !fitsInt32(bottom))
        return "a rectangle's corner lies at the end of the number range";
    r = DataRect(x1, y1, static_cast<int32_t>(right), static_cast<int32_t>(bottom));
    return nullptr;
}

void readBool(QDataStream& stream, bool& b)
{
    qint8 v = 0;
    stream >> v;
    b = v != 0;
}

// A block that ended early reads as zeros from there on; a payload that is present must be whole.
const char* readColour(QDataStream& stream, ColorExchange& colour)
{
    QByteArray array;
    stream >> array;
    if (stream.status() != QDataStream::Ok)
        return nullptr;
    // Guards the fixed-length copy below; bytes beyond the twentieth are ignored.
    if (array.size() < kColourPayload)
        return "a colour payload is shorter than 20 bytes";
    std::memcpy(colour.values, array.constData(), kColourPayload);
    return nullptr;
}

} // namespace

HostDocumentInfo::HostDocumentInfo() = default;

bool HostDocumentInfo::refuse(const char* reason)
{
    error_ = reason;
    qCritical("HostDocumentInfo: %s\n", reason);
    return false;
}

bool HostDocumentInfo::parse(const uint8_t* data, std::size_t size)
{
    error_.clear();
    // Must come before the cast to int below, which would change a larger size.
    if (size > static_cast<std::size_t>(INT_MAX))
        return refuse("the document description is too large");
    // fromRawData does not copy, so the caller's bytes must stay valid and unchanged until parse
    // returns.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QDataStream stream(bytes);
    // What a list may hold at most: every id takes four bytes of the block.
    const int64_t listLimit = static_cast<int64_t>(size) / 4;
    if (const char* problem = readGeometry(stream, listLimit))
        return refuse(problem);
    if (const char* problem = readColoursAndTables(stream))
        return refuse(problem);
    if (const char* problem = limitsProblem())
        return refuse(problem);
    return true;
}

// Element types are stored here as they come, even unusable ones; limitsProblem judges them once
// the whole block is read, when it is known whether a mask and a transparency exist.
const char* HostDocumentInfo::readGeometry(QDataStream& stream, int64_t listLimit)
{
    qint32 type = 0;
    stream >> type;
    elementType = type;
    if (const char* problem = readChannels(stream, listLimit, imageChannels))
        return problem;
    if (const char* problem = readSize(stream, documentSize))
        return problem;
    if (const char* problem = readSize(stream, layerSize))
        return problem;
    readPoint(stream, documentOrigin);
    if (const char* problem = readRect(stream, maskBounds))
        return problem;
    if (const char* problem = readRect(stream, targetArea))
        return problem;
    readBool(stream, hasMask);
    stream >> type;
    maskType = type;
    if (const char* problem = readSize(stream, maskSize))
        return problem;
    readPoint(stream, maskOrigin);
    readBool(stream, hasTransparency);
    stream >> type;
    transparencyType = type;
    if (const char* problem = readSize(stream, transparencySize))
        return problem;
    readPoint(stream, transparencyOrigin);
    documentChannels.clear();
    if (const char* problem = readChannels(stream, listLimit, documentChannels))
        return problem;
    readBool(stream, protectedTransparency);
    readBool(stream, reservedFlag);
    return nullptr;
}

const char* HostDocumentInfo::readColoursAndTables(QDataStream& stream)
{
    if (const char* problem = readColour(stream, foreground))
        return problem;
    if (const char* problem = readColour(stream, background))
        return problem;
    bool flag = false;
    readBool(stream, flag);
    if (flag) {
        palette = new DataPalette();
        quint32 count = 0;
        stream >> count;
        // The count is read unsigned, so a negative number written there appears as a huge one and
        // is refused as well.
        if (count > static_cast<quint32>(DataPalette::MaxEntries))
            return "the palette has more than 256 entries";
        DataPalette::detach(palette)->setEntryCount(static_cast<int32_t>(count));
        QByteArray entries;
        stream >> entries;
        // When the block ends before the table, the new palette keeps its own entries and takes
        // just the count.
        if (stream.status() == QDataStream::Ok) {
            // setEntries is given a bare pointer with no length, so the size has to be checked
            // first, whatever the entry count is.
            if (entries.size() < kPaletteBytes)
                return "the palette payload is shorter than 1024 bytes";
            palette->setEntries(entries.constData());
        }
    }
    readBool(stream, flag);
    if (flag) {
        // The presence byte alone creates the object: an empty payload leaves a new profile into
        // which nothing was loaded, not a null one.
        profile = new CMM::cProfile();
        QByteArray icc;
        stream >> icc;
        // An unreadable profile stays as the attempt left it.
        if (!icc.isEmpty())
            profile->OpenFromMemory(icc.constData(), icc.size());
    }
    readBool(stream, savedParameters);
    stream >> title;
    return nullptr;
}

// Works in 64 bits until the edges are known to fit in 32. The range checks must stay ahead of the
// workingArea call, which does the same subtractions in 32 bits.
const char* HostDocumentInfo::limitsProblem() const
{
    // What the rest of the run derives from the description must fit the image store.
    if (!isSampleType(elementType))
        return "the image's element type is not 8-bit, 16-bit or float";
    if (hasMask && !isSampleType(maskType))
        return "the mask's element type is not 8-bit, 16-bit or float";
    if (hasTransparency && !isSampleType(transparencyType))
        return "the transparency's element type is not 8-bit, 16-bit or float";
    const int64_t layerRight = int64_t(layerSize.width()) - documentOrigin.x();
    const int64_t layerBottom = int64_t(layerSize.height()) - documentOrigin.y();
    // Negating can overflow too: an origin of -2147483648 gives a left edge of 2147483648, one
    // more than int32 holds.
    const int64_t layerLeft = -int64_t(documentOrigin.x());
    const int64_t layerTop = -int64_t(documentOrigin.y());
    if (!fitsInt32(layerRight) || !fitsInt32(layerBottom) || !fitsInt32(layerLeft) || !fitsInt32(layerTop))
        return "the layer lies outside the number range";
    // maskRect and transparencyRect form these differences as 32-bit values before adding
    // anything, so each must fit by itself. A dx of 2147483648 is refused even if a left bound of
    // -1 would bring the edge back into range. Both origins are checked whether or not the planes
    // are present.
    for (const QPoint& origin : {maskOrigin, transparencyOrigin}) {
        const int64_t dx = int64_t(origin.x()) - documentOrigin.x();
        const int64_t dy = int64_t(origin.y()) - documentOrigin.y();
        if (!fitsInt32(dx) || !fitsInt32(dy))
            return "an origin lies outside the number range";
    }
    // Mask bounds count from the mask's origin, hence all four edges. For the transparency the
    // right and bottom are enough, since its left and top are the differences checked above.
    const int64_t maskExtents[] = {int64_t(maskBounds.left) + maskOrigin.x() - documentOrigin.x(),
        int64_t(maskBounds.right) + maskOrigin.x() - documentOrigin.x(),
        int64_t(maskBounds.top) + maskOrigin.y() - documentOrigin.y(),
        int64_t(maskBounds.bottom) + maskOrigin.y() - documentOrigin.y(),
        int64_t(transparencyOrigin.x()) + transparencySize.width() - documentOrigin.x(),
        int64_t(transparencyOrigin.y()) + transparencySize.height() - documentOrigin.y()};
    for (int64_t edge : maskExtents) {
        if (!fitsInt32(edge))
            return "the mask or the transparency lies outside the number range";
    }
    const DataRect w = workingArea();
    if (w.isEmpty())
        return "the working area is empty";
    // Tiles are 64 samples wide and high, and a partly used one counts in full: 100 x 65 needs 2 x
    // 2 = 4. The product is formed after both sides have passed their own limit.
    if (w.width() > DataChannel::MaxSide || w.height() > DataChannel::MaxSide
        || ((w.width() + 63) / 64) * ((w.height() + 63) / 64) > DataChannel::MaxTiles)
        return "the working area exceeds the image store's limits";
    return nullptr;
}

void HostDocumentInfo::serialize(std::vector<uint8_t>& block) const
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        auto writeChannels = [&](const ChannelSet& set) {
            stream << qint32(set.count());
            for (ChannelId id : set)
                stream << qint32(id);
        };
        auto writeRect = [&](const DataRect& r) {
            // Undoes readRect's step to exclusive edges: a right of 100 is written as 99 and read
            // back as 100.
            stream << qint32(r.left) << qint32(r.top) << qint32(r.right - 1) << qint32(r.bottom - 1);
        };
        stream << qint32(elementType);
        writeChannels(imageChannels);
        stream << qint32(documentSize.width()) << qint32(documentSize.height());
        stream << qint32(layerSize.width()) << qint32(layerSize.height());
        stream << qint32(documentOrigin.x()) << qint32(documentOrigin.y());
        writeRect(maskBounds);
        writeRect(targetArea);
        stream << qint8(hasMask) << qint32(maskType);
        stream << qint32(maskSize.width()) << qint32(maskSize.height());
        stream << qint32(maskOrigin.x()) << qint32(maskOrigin.y());
        stream << qint8(hasTransparency) << qint32(transparencyType);
        stream << qint32(transparencySize.width()) << qint32(transparencySize.height());
        stream << qint32(transparencyOrigin.x()) << qint32(transparencyOrigin.y());
        writeChannels(documentChannels);
        stream << qint8(protectedTransparency) << qint8(reservedFlag);
        writeColour(stream, foreground);
        writeColour(stream, background);
        stream << qint8(palette ? 1 : 0);
        if (palette) {
            stream << quint32(palette->entryCount());
            stream << QByteArray(reinterpret_cast<const char*>(palette->entries()), kPaletteBytes);
        }
        // A profile that cannot be written goes as none, said in the log, rather than as the
        // part of it written before the failure.
        QBuffer buffer;
        // The profile is saved to a side buffer first because its presence byte precedes it in the
        // stream and depends on the outcome.
        const bool withProfile = profile && profile->Save(buffer);
        if (profile && !withProfile)
            qCritical("The document's profile could not be written; the document goes without it");
        stream << qint8(withProfile ? 1 : 0);
        if (withProfile)
            stream << buffer.data();
        // The resolution field has no place in the block: neither parse nor serialize touches it.
        stream << qint8(savedParameters);
        stream << title;
    }
    // Replaces what the block held, after the scope above has ended the stream.
    block.assign(bytes.begin(), bytes.end());
}

// Joins the part of the document inside targetArea with the whole layer, which is not cut to the
// target. A 100 x 80 document with target (10, 10, 60, 60) and a 50 x 50 layer at origin (20, 0)
// has the layer at (-20, 0, 30, 50) and the area (-20, 0, 60, 60).
DataRect HostDocumentInfo::workingArea() const
{
    DataRect d(0, 0, documentSize.width(), documentSize.height());
    d = d.intersected(targetArea);
    const DataRect l(-documentOrigin.x(), -documentOrigin.y(), layerSize.width() - documentOrigin.x(),
        layerSize.height() - documentOrigin.y());
    return d.unite(l);
}

// Moves the bounds by the distance between the two origins, then into the working area. With mask
// origin x 5, document origin x 20 and an area starting at -20, a left bound of 30 goes to 15 and
// then to 35, if clipping does not cut it.
DataRect HostDocumentInfo::maskRect() const
{
    const int32_t dx = maskOrigin.x() - documentOrigin.x();
    const int32_t dy = maskOrigin.y() - documentOrigin.y();
    const DataRect m(maskBounds.left + dx, maskBounds.top + dy, maskBounds.right + dx, maskBounds.bottom + dy);
    return clipToArea(m, workingArea());
}

// Unlike the mask, the transparency has no bounds of its own: its full size is placed at its
// origin.
DataRect HostDocumentInfo::transparencyRect() const
{
    const int32_t x = transparencyOrigin.x() - documentOrigin.x();
    const int32_t y = transparencyOrigin.y() - documentOrigin.y();
    const DataRect t(x, y, x + transparencySize.width(), y + transparencySize.height());
    return clipToArea(t, workingArea());
}

std::vector<ChannelId> HostDocumentInfo::planeList(bool& invert) const
{
    invert = false;
    // A document that is a mask alone gets that one plane, uninverted, and no transparency plane
    // is added even if hasTransparency is set.
    if (documentChannels.count() == 1 && documentChannels.contains(ChannelId_Mask))
        return {ChannelId_Mask};
    ChannelSet s = documentChannels;
    // Alpha is left out of the match so that it does not decide the model. It returns below, where
    // the planes are tested against documentChannels.
    s.erase(ChannelId_Alpha);
    struct Candidate
    {
        ColorModel model;
        std::vector<ChannelId> ids;
    };
    static const Candidate candidates[] = {
        {ColorModel_Gray, {ChannelId_Gray, ChannelId_Alpha}},
        {ColorModel_RGB, {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha}},
        {ColorModel_Lab, {ChannelId_L, ChannelId_A, ChannelId_B, ChannelId_Alpha}},
        {ColorModel_CMYK, {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black, ChannelId_Alpha}},
        {ColorModel_Indexed, {ChannelId_Indexed, ChannelId_Alpha}},
    };
    const Candidate* chosen = nullptr;
    // The loop runs to the end, so the last model that fits wins. A document with Alpha alone
    // leaves s empty, which fits every model; Indexed is then taken and the colour planes come to
    // just Alpha.
    for (const Candidate& c : candidates) {
        if (ChannelSetForModel(c.model, false).containsAll(s))
            chosen = &c;
    }
    // Reached when the channels belong to no single model, such as Red together with Cyan. The
    // text is the one the header promises.
    if (chosen == nullptr)
        throw std::runtime_error("Vemar::AdobeIFace::Stub::StubBroker::Process_HostDocumentData");
    std::vector<ChannelId> planes;
    // Plane order comes from the candidate's list, not from the set, and absent channels are
    // passed over: Red and Blue alone give those two in that order.
    for (ChannelId id : chosen->ids) {
        if (documentChannels.contains(id))
            planes.push_back(id);
    }
    invert = chosen->model == ColorModel_CMYK;
    // The transparency goes last, after any Alpha, under the mask's id.
    if (hasTransparency)
        planes.push_back(ChannelId_Mask);
    return planes;
}

} // namespace Vemar::AdobeIFace::Stub
