#include "cmm/ProfileFile.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <new>

namespace Vemar::CMM {

namespace {

constexpr qint64 HeaderAndCount = 132;
constexpr qint64 EntrySize = 12;
// The directory is read in pieces that grow with what has been read, so that its bytes follow
// the entries the file really holds rather than the count it claims.
constexpr qint64 FirstEntries = 64 * EntrySize;
// Tags that lie closer than this are read as one range.
constexpr qint64 JoinedGap = 64;
// A tag larger than this is held only when several entries name it.
constexpr qint64 MaxPieceBytes = qint64(1) << 20;
// The most held at once: far above any real profile; past it the reader's requests go to the
// file, so that a profile that names many tags costs no more than the reader makes of them.
constexpr qint64 MaxHeldBytes = qint64(64) << 20;

void LogText(const QString& text)
{
    qCritical("%s", text.toLocal8Bit().constData());
}

qint64 WordAt(const char* bytes)
{
    return qint64(qFromBigEndian<quint32>(bytes));
}

} // namespace

bool cProfileFile::Open(const QString& path)
{
    if (path.startsWith(QLatin1Char(':'))) {
        resource_.setFileName(path);
        if (!resource_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            LogText(QStringLiteral("Failed to open file %1: %2\n").arg(path, resource_.errorString()));
            return false;
        }
        fileSize_ = std::max<qint64>(resource_.size(), 0);
    } else {
        regular_.emplace(QFile::encodeName(path).toStdString());
        if (!regular_->isOpen()) {
            LogText(QStringLiteral("Failed to open file %1: %2\n")
                        .arg(path, QString::fromLocal8Bit(regular_->errorString().c_str())));
            return false;
        }
        fileSize_ = regular_->size();
    }
    bool read = false;
    QString why;
    try {
        std::vector<sTagPlace> places;
        read = ReadDirectory(places) && ReadRanges(PlanRanges(std::move(places)));
        if (!read)
            why = ReadError();
    } catch (const std::bad_alloc&) {
        why = QStringLiteral("the profile needs more memory than is available");
    }
    if (!read) {
        LogText(QStringLiteral("Failed to read file %1: %2\n").arg(path, why));
        return false;
    }
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 cProfileFile::ReadAt(char* data, qint64 count, qint64 at)
{
    if (regular_)
        return regular_->readAt(data, size_t(count), at);
    if (!resource_.seek(at))
        return -1;
    return resource_.read(data, count);
}

QString cProfileFile::ReadError() const
{
    return regular_ ? QString::fromLocal8Bit(regular_->errorString().c_str()) : resource_.errorString();
}

bool cProfileFile::ChangedSinceOpen() const
{
    return regular_ && regular_->changedSinceOpen();
}

char* cProfileFile::NewBlock(qint64 n)
{
    blocks_.emplace_back(new char[size_t(std::max<qint64>(n, 1))]);
    return blocks_.back().get();
}

bool cProfileFile::ReadPiece(sPiece piece)
{
    const qint64 read = ReadAt(piece.data, piece.length, piece.start);
    // A file that shrank since its size was taken is read as far as it goes: the reader meets its
    // end as it would in memory.
    piece.length = std::max<qint64>(read, 0);
    pieces_.push_back(piece);
    return read >= 0;
}

// The bytes the reader takes before any tag, as far as the file holds them: the header and the tag
// count; when the header's size lies within the file and the directory within that size, the
// directory's entries up to the first the reader refuses (an entry inside the header or the
// directory, of size 0, or past the header's size). The reader reads nothing else before the tags:
// a header's size past the file's end fails the profile after the header, and a refused entry
// fails it before any tag is read.
bool cProfileFile::ReadDirectory(std::vector<sTagPlace>& places)
{
    const qint64 headerSize = std::min(HeaderAndCount, fileSize_);
    if (!ReadPiece({0, headerSize, NewBlock(headerSize)}))
        return false;
    if (pieces_.back().length < HeaderAndCount)
        return true;
    const char* header = pieces_.back().data;
    const qint64 declared = WordAt(header);
    const qint64 count = WordAt(header + HeaderAndCount - 4);
    const qint64 tableEnd = HeaderAndCount + EntrySize * count;
    if (declared > fileSize_ || count == 0 || tableEnd > declared)
        return true;

    bool refused = false;
    for (qint64 at = HeaderAndCount; !refused && at < tableEnd;) {
        const qint64 want = std::min(std::max(FirstEntries, at - HeaderAndCount), tableEnd - at);
        if (!ReadPiece({at, want, NewBlock(want)}))
            return false;
        const sPiece& entries = pieces_.back();
        for (qint64 e = 0; !refused && e + EntrySize <= entries.length; e += EntrySize) {
            const qint64 offset = WordAt(entries.data + e + 4);
            const qint64 size = WordAt(entries.data + e + 8);
            refused = offset < 128 || size == 0 || offset < tableEnd || offset + size > declared;
            if (!refused)
                places.push_back({offset, offset + size, false});
        }
        if (entries.length < want)
            break; // the file ends here
        at += want;
    }
    return true;
}

// The tags that the reader finds held, as few ranges as their places allow: every tag up to 1 MiB
// and every tag that several entries name, until 64 MiB are planned.
std::vector<cProfileFile::sPiece> cProfileFile::PlanRanges(std::vector<sTagPlace> places)
{
    std::sort(places.begin(), places.end(),
        [](const sTagPlace& a, const sTagPlace& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    for (size_t k = 1; k < places.size(); ++k)
        if (places[k].start == places[k - 1].start && places[k].end == places[k - 1].end)
            places[k].shared = places[k - 1].shared = true;

    std::vector<sPiece> ranges;
    qint64 total = 0;
    for (sTagPlace r : places) {
        const bool large = r.end - r.start > MaxPieceBytes;
        if (large && !r.shared)
            continue;
        if (!ranges.empty()) {
            sPiece& last = ranges.back();
            const qint64 lastEnd = last.start + last.length;
            if (r.end <= lastEnd)
                continue;
            if (!large && r.start <= lastEnd + JoinedGap && r.end - last.start <= MaxPieceBytes) {
                total += r.end - lastEnd;
                last.length = r.end - last.start;
                continue;
            }
            r.start = std::max(r.start, lastEnd);
        }
        // Room for the range, and for a small one to grow to a whole piece by joining others.
        const qint64 length = r.end - r.start;
        if (total + std::max(length, MaxPieceBytes) > MaxHeldBytes) {
            if (large)
                continue;
            break;
        }
        ranges.push_back({r.start, length, nullptr});
        total += length;
    }
    return ranges;
}

bool cProfileFile::ReadRanges(std::vector<sPiece> ranges)
{
    qint64 total = 0;
    for (const sPiece& piece : ranges)
        total += piece.length;
    char* bytes = NewBlock(total);
    for (sPiece& piece : ranges) {
        piece.data = bytes;
        bytes += piece.length;
        if (!ReadPiece(piece))
            return false;
    }
    return true;
}

const cProfileFile::sPiece* cProfileFile::PieceAt(qint64 at) const
{
    auto next
        = std::upper_bound(pieces_.begin(), pieces_.end(), at, [](qint64 a, const sPiece& p) { return a < p.start; });
    if (next == pieces_.begin())
        return nullptr;
    const sPiece& piece = *(next - 1);
    return at < piece.start + piece.length ? &piece : nullptr;
}

const char* cProfileFile::HeldAt(qint64 start, qint64 length) const
{
    const sPiece* piece = PieceAt(start);
    if (!piece || length > piece->start + piece->length - start)
        return nullptr;
    return piece->data + (start - piece->start);
}

qint64 cProfileFile::size() const
{
    return fileSize_;
}

qint64 cProfileFile::readData(char* data, qint64 maxSize)
{
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxSize && at < fileSize_) {
        qint64 n = 0;
        if (const sPiece* piece = PieceAt(at)) {
            n = std::min(maxSize - done, piece->start + piece->length - at);
            std::memcpy(data + done, piece->data + (at - piece->start), size_t(n));
        } else {
            // Bytes no piece holds, up to the next piece: a tag that reads beyond its own size, or
            // one too large to be held.
            auto next = std::upper_bound(
                pieces_.begin(), pieces_.end(), at, [](qint64 a, const sPiece& p) { return a < p.start; });
            const qint64 until = next == pieces_.end() ? fileSize_ : std::min(fileSize_, next->start);
            const qint64 want = std::min(maxSize - done, until - at);
            n = ReadAt(data + done, want, at);
            if (observer_)
                observer_();
            if (n < 0)
                return done > 0 ? done : -1;
            if (n < want) {
                done += n;
                break;
            }
        }
        done += n;
        at += n;
    }
    return done;
}

} // namespace Vemar::CMM
