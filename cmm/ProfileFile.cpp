#include "cmm/ProfileFile.h"

#include "cmm/ProfileIdDigest.h"
#include "cmm/TagTypes.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace Vemar::CMM {

namespace {

constexpr qint64 HeaderAndCount = 132;
constexpr qint64 EntrySize = 12;
// The directory is read in pieces that grow with what has been read, so that its bytes follow
// the entries the file really holds rather than the count it claims.
constexpr qint64 FirstEntries = 64 * EntrySize;
// Tags that lie closer than this are read as one range.
constexpr qint64 JoinedGap = 64;
// A tag larger than this is not held at the opening; the chunks a large tag is held in as it is
// read are this large.
constexpr qint64 MaxPieceBytes = qint64(1) << 20;
// The most held at once: far above any real profile; past it the reader's requests go to the
// file, so that a profile that names many tags costs no more than the reader makes of them.
constexpr qint64 MaxHeldBytes = qint64(64) << 20;
// The bytes read again at a time to compare or digest them.
constexpr qint64 CompareChunk = qint64(64) << 10;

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
        read = ReadDirectory(places);
        if (read) {
            MarkReadAgain(places);
            usedBytes_ += CoveredBytes(places);
            read = ReadRanges(PlanRanges(places));
        }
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
    qint64 got = -1;
    if (regular_)
        got = regular_->readAt(data, size_t(count), at);
    else if (resource_.seek(at))
        got = resource_.read(data, count);
    if (observer_)
        observer_(at, got);
    return got;
}

QString cProfileFile::ReadError() const
{
    return regular_ ? QString::fromLocal8Bit(regular_->errorString().c_str()) : resource_.errorString();
}

Platform::ReadableRegularFile::Change cProfileFile::ChangeSinceOpen() const
{
    return regular_ ? regular_->changeSinceOpen() : Platform::ReadableRegularFile::Change::None;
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
    // Only a profile that carries an ID is checked whatever the file's times say: only its bytes
    // read as the reader goes are hashed.
    recordServed_ = regular_ && std::any_of(header + 84, header + 100, [](char c) { return c != 0; });
    const qint64 declared = WordAt(header);
    const qint64 count = WordAt(header + HeaderAndCount - 4);
    const qint64 tableEnd = HeaderAndCount + EntrySize * count;
    if (declared > fileSize_ || count == 0 || tableEnd > declared)
        return true;
    usedBytes_ = tableEnd;

    bool refused = false;
    for (qint64 at = HeaderAndCount; !refused && at < tableEnd;) {
        const qint64 want = std::min(std::max(FirstEntries, at - HeaderAndCount), tableEnd - at);
        if (!ReadPiece({at, want, NewBlock(want)}))
            return false;
        const sPiece& entries = pieces_.back();
        for (qint64 e = 0; !refused && e + EntrySize <= entries.length; e += EntrySize) {
            const int32_t signature = int32_t(WordAt(entries.data + e));
            const qint64 offset = WordAt(entries.data + e + 4);
            const qint64 size = WordAt(entries.data + e + 8);
            refused = offset < 128 || size == 0 || offset < tableEnd || offset + size > declared;
            if (!refused)
                places.push_back({offset, offset + size, signature, false});
        }
        if (entries.length < want)
            break; // the file ends here
        at += want;
    }
    return true;
}

void cProfileFile::MarkReadAgain(std::vector<sTagPlace>& places)
{
    // Entries mostly name their tags in the order the tags lie.
    const auto byPlace
        = [](const sTagPlace& a, const sTagPlace& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; };
    if (!std::is_sorted(places.begin(), places.end(), byPlace))
        std::sort(places.begin(), places.end(), byPlace);
    std::vector<int32_t> readers;
    for (size_t first = 0; first < places.size();) {
        size_t last = first + 1;
        while (
            last < places.size() && places[last].start == places[first].start && places[last].end == places[first].end)
            ++last;
        if (last - first > 1) {
            // The reader reads the place once for each signature that reads it unlike those before.
            readers.clear();
            for (size_t k = first; k < last; ++k)
                if (std::none_of(readers.begin(), readers.end(),
                        [&](int32_t s) { return TagsReadAlike(s, places[k].signature); }))
                    readers.push_back(places[k].signature);
            for (size_t k = first; k < last; ++k)
                places[k].readAgain = readers.size() > 1;
        }
        first = last;
    }
}

// The tags that the reader finds held, as few ranges as their places allow: every tag up to 1 MiB,
// and, to be held as it is read, every larger tag that entries read differently, until 64 MiB are
// planned.
std::vector<cProfileFile::sRange> cProfileFile::PlanRanges(const std::vector<sTagPlace>& places)
{
    std::vector<sRange> ranges;
    qint64 total = 0;
    for (sTagPlace r : places) {
        const bool large = r.end - r.start > MaxPieceBytes;
        if (large && !r.readAgain)
            continue;
        if (!ranges.empty()) {
            sRange& last = ranges.back();
            const qint64 lastEnd = last.start + last.length;
            if (r.end <= lastEnd)
                continue;
            if (!large && !last.asRead && r.start <= lastEnd + JoinedGap && r.end - last.start <= MaxPieceBytes) {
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
        ranges.push_back({r.start, length, large});
        total += length;
    }
    return ranges;
}

qint64 cProfileFile::CoveredBytes(const std::vector<sTagPlace>& places)
{
    qint64 covered = 0;
    qint64 end = 0;
    for (const sTagPlace& place : places) {
        covered += std::max<qint64>(0, place.end - std::max(place.start, end));
        end = std::max(end, place.end);
    }
    return covered;
}

bool cProfileFile::ReadRanges(const std::vector<sRange>& ranges)
{
    qint64 total = 0;
    for (const sRange& range : ranges)
        if (!range.asRead)
            total += range.length;
    char* bytes = NewBlock(total);
    for (const sRange& range : ranges) {
        if (range.asRead) {
            captures_.push_back({range.start, range.start + range.length, 0, {}});
            continue;
        }
        if (!ReadPiece({range.start, range.length, bytes}))
            return false;
        bytes += range.length;
    }
    return true;
}

const cProfileFile::sPiece* cProfileFile::PieceAt(qint64 at) const
{
    auto holds = [at](const sPiece& p) { return at >= p.start && at < p.start + p.length; };
    if (lastPiece_ < pieces_.size() && holds(pieces_[lastPiece_]))
        return &pieces_[lastPiece_];
    auto next
        = std::upper_bound(pieces_.begin(), pieces_.end(), at, [](qint64 a, const sPiece& p) { return a < p.start; });
    if (next == pieces_.begin() || !holds(*(next - 1)))
        return nullptr;
    lastPiece_ = size_t(next - 1 - pieces_.begin());
    return &*(next - 1);
}

cProfileFile::sCapture* cProfileFile::CaptureAt(qint64 at)
{
    return const_cast<sCapture*>(std::as_const(*this).CaptureAt(at));
}

const cProfileFile::sCapture* cProfileFile::CaptureAt(qint64 at) const
{
    for (const sCapture& capture : captures_)
        if (at >= capture.start && at < capture.end)
            return &capture;
    return nullptr;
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

qint64 cProfileFile::ReadCaptured(sCapture& capture, char* data, qint64 n, qint64 at)
{
    n = std::min(n, capture.end - at);
    // What the reader has not read yet is read from the file up to where it asks, never further:
    // a tag refused after its first words has cost those words.
    while (capture.start + capture.filled < at + n) {
        const qint64 chunk = capture.filled / MaxPieceBytes;
        const qint64 within = capture.filled % MaxPieceBytes;
        if (size_t(chunk) == capture.chunks.size())
            capture.chunks.emplace_back(new char[size_t(MaxPieceBytes)]);
        const qint64 want = std::min(MaxPieceBytes - within, at + n - (capture.start + capture.filled));
        const qint64 read = ReadAt(capture.chunks.back().get() + within, want, capture.start + capture.filled);
        if (read < 0)
            return -1;
        capture.filled += read;
        if (read < want) {
            // The file ends here now: what lies further is read from the file, and is not there.
            capture.end = capture.start + capture.filled;
            n = std::max<qint64>(0, std::min(n, capture.end - at));
            break;
        }
    }
    for (qint64 done = 0; done < n;) {
        const qint64 offset = at + done - capture.start;
        const qint64 piece = std::min(n - done, MaxPieceBytes - offset % MaxPieceBytes);
        std::memcpy(
            data + done, capture.chunks[size_t(offset / MaxPieceBytes)].get() + offset % MaxPieceBytes, size_t(piece));
        done += piece;
    }
    return n;
}

qint64 cProfileFile::Serve(char* data, qint64 maxSize, qint64 at)
{
    qint64 done = 0;
    while (done < maxSize && at < fileSize_) {
        qint64 n = 0;
        if (const sPiece* piece = PieceAt(at)) {
            n = std::min(maxSize - done, piece->start + piece->length - at);
            std::memcpy(data + done, piece->data + (at - piece->start), size_t(n));
        } else if (sCapture* capture = CaptureAt(at)) {
            n = ReadCaptured(*capture, data + done, maxSize - done, at);
            if (n < 0)
                return done > 0 ? done : -1;
            if (n == 0)
                continue; // the capture ended at at: the file's bytes there, if any, follow
        } else {
            // Bytes no piece holds, up to the next piece or capture: a tag too large to be held.
            auto next = std::upper_bound(
                pieces_.begin(), pieces_.end(), at, [](qint64 a, const sPiece& p) { return a < p.start; });
            qint64 until = next == pieces_.end() ? fileSize_ : std::min(fileSize_, next->start);
            for (const sCapture& capture : captures_)
                if (capture.start > at)
                    until = std::min(until, capture.start);
            const qint64 want = std::min(maxSize - done, until - at);
            n = ReadAt(data + done, want, at);
            if (n < 0)
                return done > 0 ? done : -1;
            NoteServed(data + done, n, at);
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

void cProfileFile::NoteServed(const char* data, qint64 n, qint64 at)
{
    if (n <= 0)
        return;
    if (!recordServed_) {
        servedUnrecorded_ = true;
        return;
    }
    if (served_.empty() || served_.back().start + served_.back().length != at)
        served_.push_back({at, 0, {}});
    served_.back().length += n;
    served_.back().hash.Add(data, n);
}

qint64 cProfileFile::readData(char* data, qint64 maxSize)
{
    return Serve(data, maxSize, pos());
}

const char* cProfileFile::InMemoryAt(qint64 at, qint64& length) const
{
    if (const sPiece* piece = PieceAt(at)) {
        length = piece->start + piece->length - at;
        return piece->data + (at - piece->start);
    }
    const sCapture* capture = CaptureAt(at);
    if (capture && at < capture->start + capture->filled) {
        const qint64 offset = at - capture->start;
        length = std::min(capture->filled - offset, MaxPieceBytes - offset % MaxPieceBytes);
        return capture->chunks[size_t(offset / MaxPieceBytes)].get() + offset % MaxPieceBytes;
    }
    auto next
        = std::upper_bound(pieces_.begin(), pieces_.end(), at, [](qint64 a, const sPiece& p) { return a < p.start; });
    qint64 until = next == pieces_.end() ? std::numeric_limits<qint64>::max() : next->start;
    for (const sCapture& c : captures_)
        if (c.start > at && c.filled > 0)
            until = std::min(until, c.start);
    length = until - at;
    return nullptr;
}

bool cProfileFile::ReadsAsHeld(qint64 start, qint64 length, const char* bytes, char* chunk)
{
    for (qint64 done = 0; done < length;) {
        const qint64 want = std::min(CompareChunk, length - done);
        if (ReadAt(chunk, want, start + done) != want || std::memcmp(chunk, bytes + done, size_t(want)) != 0)
            return false;
        done += want;
    }
    return true;
}

bool cProfileFile::RunUnchanged(const sServedRun& run, char* chunk)
{
    cByteRunHash now;
    for (qint64 done = 0; done < run.length;) {
        const qint64 want = std::min(CompareChunk, run.length - done);
        if (ReadAt(chunk, want, run.start + done) != want)
            return false;
        now.Add(chunk, want);
        done += want;
    }
    return now.Result() == run.hash.Result();
}

bool cProfileFile::HeldBytesUnchanged()
{
    std::unique_ptr<char[]> chunk(new char[size_t(CompareChunk)]);
    for (const sPiece& piece : pieces_)
        if (!ReadsAsHeld(piece.start, piece.length, piece.data, chunk.get()))
            return false;
    for (const sCapture& capture : captures_)
        for (qint64 done = 0; done < capture.filled; done += MaxPieceBytes)
            if (!ReadsAsHeld(capture.start + done, std::min(MaxPieceBytes, capture.filled - done),
                    capture.chunks[size_t(done / MaxPieceBytes)].get(), chunk.get()))
                return false;
    return true;
}

bool cProfileFile::ServedBytesUnchanged()
{
    if (served_.empty())
        return true;
    std::unique_ptr<char[]> chunk(new char[size_t(CompareChunk)]);
    for (const sServedRun& run : served_)
        if (!RunUnchanged(run, chunk.get()))
            return false;
    return true;
}

QByteArray cProfileFile::DigestAsFound(qint64 size)
{
    // The served runs in the order they lie are compared as the bytes go by; a run that lies over
    // one before it (bytes the reader read twice) is compared alone afterwards.
    std::vector<const sServedRun*> inLine;
    std::vector<const sServedRun*> apart;
    {
        std::vector<const sServedRun*> byPlace;
        byPlace.reserve(served_.size());
        for (const sServedRun& run : served_)
            byPlace.push_back(&run);
        std::stable_sort(byPlace.begin(), byPlace.end(),
            [](const sServedRun* a, const sServedRun* b) { return a->start < b->start; });
        qint64 end = 0;
        for (const sServedRun* run : byPlace) {
            if (run->start >= end) {
                inLine.push_back(run);
                end = run->start + run->length;
            } else {
                apart.push_back(run);
            }
        }
    }

    cProfileIdDigest digest;
    std::unique_ptr<char[]> chunk(new char[size_t(CompareChunk)]);
    size_t next = 0; // the next run in line, being read again in now
    cByteRunHash now;
    for (qint64 at = 0; at < size;) {
        qint64 length = 0;
        if (const char* held = InMemoryAt(at, length)) {
            length = std::min(length, size - at);
            digest.Add(held, length);
            at += length;
            continue;
        }
        const qint64 want = std::min({CompareChunk, length, size - at});
        if (ReadAt(chunk.get(), want, at) != want)
            return QByteArray();
        digest.Add(chunk.get(), want);
        // The runs in line that these bytes reach, each compared once all its bytes have gone by.
        for (; next < inLine.size() && inLine[next]->start < at + want; ++next) {
            const sServedRun& run = *inLine[next];
            const qint64 from = std::max(run.start, at);
            const qint64 to = std::min(run.start + run.length, at + want);
            now.Add(chunk.get() + (from - at), to - from);
            if (to < run.start + run.length)
                break; // it goes on in the next bytes
            if (now.Result() != run.hash.Result())
                return QByteArray();
            now = cByteRunHash();
        }
        at += want;
    }
    // A run that goes on past the size (none does: the reader reads tags within it) is compared
    // alone, as are those apart.
    for (; next < inLine.size(); ++next)
        apart.push_back(inLine[next]);
    for (const sServedRun* run : apart)
        if (!RunUnchanged(*run, chunk.get()))
            return QByteArray();
    return digest.Result();
}

} // namespace Vemar::CMM
