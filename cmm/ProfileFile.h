#pragma once

#include "cmm/ByteRunHash.h"
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A profile file as the profile reader reads it: a device over the whole file, of the file's size.
// Opening it reads at once the bytes the reader will take and holds them: the header, the
// directory entries up to the first the reader refuses, and each tag those entries name, within
// three bounds:
// - a tag over 1 MiB is not read at the opening but from the file as its reader goes, so that a
//   tag the reader refuses after its first words costs no more than those words, however many
//   entries name it; where entries that read it differently name it (a LUT under an AtoB and a
//   BtoA signature), what its first reader reads is held as it goes, so that the others take it
//   from memory and its bytes are read from the file and held once;
// - nothing more is held once 64 MiB are (a large tag that several entries name counted whole);
// - tags less than 64 bytes apart are read as one range (a read costs more than a few bytes).
// Any other byte is read from the file when asked for. The reader so answers as it would for the
// file's bytes in memory, while a file far larger than its profile, or a profile whose tags lie
// far apart, costs what the profile holds. Reads of one profile come at different times, and a
// write may come between them: ChangeSinceOpen() tells what the file's size and times say of one,
// HeldBytesUnchanged() and ServedBytesUnchanged() whether the bytes the reader took read the same
// from the file again, and DigestAsFound() gives the profile ID's digest of the bytes as the reader
// found them. The bytes read from the file as the reader went (a large tag's) are not kept: for a
// profile that carries an ID, which is always checked, their places and a hash of them as read
// are, so that each check reads them once more; for one without, which is checked only where the
// file's change time moved, nothing is, and only reading them again through the reader tells
// whether they changed. One thread.

namespace Vemar::CMM {

class cProfileFile : public QIODevice
{
public:
    cProfileFile() = default;
    cProfileFile(const cProfileFile&) = delete;
    cProfileFile& operator=(const cProfileFile&) = delete;

    // Opens a Qt resource or a regular file read-only (anything else is refused before it is
    // opened) and reads what the reader will take. On failure logs why, naming the path, and
    // returns false.
    bool Open(const QString& path);

    qint64 size() const override;
    bool isSequential() const override { return false; }

    // The file's bytes [start, start + length) where they are held in one piece; null otherwise.
    const char* HeldAt(qint64 start, qint64 length) const;

    // What the file's size and times say of changes since it was opened (none for a Qt resource,
    // which nothing writes).
    Platform::ReadableRegularFile::Change ChangeSinceOpen() const;
    // The bytes the header, the tag directory and the places its entries name cover: what the
    // profile uses of the size its header declares.
    qint64 UsedBytes() const { return usedBytes_; }
    // The profile ID's digest of the profile's first size bytes as the reader found them: the bytes
    // held from memory, the others read from the file now, and of these, the bytes the reader read
    // from the file as it went compared on the way with their hashes. Empty when those differ,
    // when the file holds fewer bytes or cannot be read. Reads each byte not held once.
    QByteArray DigestAsFound(qint64 size);
    // Whether the bytes held (at the opening, or of a large tag as its reader went) read the same
    // from the file now, each read once more; false on an error.
    bool HeldBytesUnchanged();
    // Whether the bytes read from the file as the reader went, which a hash was kept of, read the
    // same now, each read once more; false on an error.
    bool ServedBytesUnchanged();
    // Whether bytes were read from the file as the reader went that no hash was kept of (for a
    // profile without an ID): whether they changed only the reader can tell, reading them again.
    bool ServedUnrecorded() const { return servedUnrecorded_; }
    // Whether the file is a regular file rather than a Qt resource, which nothing writes.
    bool IsRegularFile() const { return regular_.has_value(); }

    // Called after each read from the file, at the opening, as the reader goes and by the checks
    // above, with where it read and what it got (bytes, or -1 on an error), before the bytes are
    // used; for tests that count the reads or write the file between two of them.
    void SetReadObserver(std::function<void(qint64 at, qint64 got)> observer) { observer_ = std::move(observer); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // File bytes [start, start + length) held at data.
    struct sPiece
    {
        qint64 start;
        qint64 length;
        char* data;
    };
    // The bytes of a tag, the signature of an entry that names them, and whether the reader reads
    // them more than once: other entries name them that read them differently.
    struct sTagPlace
    {
        qint64 start;
        qint64 end;
        int32_t signature;
        bool readAgain;
    };
    // A planned range: held at the opening, or, for a large tag that entries read differently,
    // held as its first reader goes.
    struct sRange
    {
        qint64 start;
        qint64 length;
        bool asRead;
    };
    // A large tag's bytes held as far as its readers have read: [start, start + filled) of
    // [start, end), in chunks of 1 MiB made as the reading reaches them.
    struct sCapture
    {
        qint64 start;
        qint64 end;
        qint64 filled;
        std::vector<std::unique_ptr<char[]>> chunks;
    };
    // Bytes read from the file as the reader went, neither held nor captured, in a row: their
    // place and their hash as read.
    struct sServedRun
    {
        qint64 start;
        qint64 length;
        cByteRunHash hash;
    };

    // The header, the tag count and the entries up to the first the reader refuses, held; the
    // places of the tags they name in places. False on an error.
    bool ReadDirectory(std::vector<sTagPlace>& places);
    // The ranges of the file to hold for those tags, sorted and marked, within the bounds above.
    static std::vector<sRange> PlanRanges(const std::vector<sTagPlace>& places);
    // The bytes the places, sorted, cover.
    static qint64 CoveredBytes(const std::vector<sTagPlace>& places);
    // Sorts the places by where they lie and marks those the reader reads more than once.
    static void MarkReadAgain(std::vector<sTagPlace>& places);
    // Reads and keeps the planned ranges held at the opening, in one block of memory, and sets up
    // the others; false on an error.
    bool ReadRanges(const std::vector<sRange>& ranges);
    // Memory for n bytes, left as it comes: every byte of it is read before it is used.
    char* NewBlock(qint64 n);
    // Reads the piece's bytes, as far as the file holds them, and keeps it; false on an error.
    bool ReadPiece(sPiece piece);
    // The held piece holding the file byte at, or null.
    const sPiece* PieceAt(qint64 at) const;
    // The capture holding the file byte at, or null.
    sCapture* CaptureAt(qint64 at);
    const sCapture* CaptureAt(qint64 at) const;
    // Up to n bytes at at from the capture, read from the file into it first as far as needed;
    // -1 on an error.
    qint64 ReadCaptured(sCapture& capture, char* data, qint64 n, qint64 at);
    // Up to maxSize bytes at at as the reader finds them, fewer at the file's end; -1 on an error.
    // Bytes neither held nor captured are noted as served.
    qint64 Serve(char* data, qint64 maxSize, qint64 at);
    // Notes that the n bytes at at were read from the file as the reader went.
    void NoteServed(const char* data, qint64 n, qint64 at);
    // The bytes at at where they lie in memory (held or captured), as far as they lie in one
    // piece there; else null, with the distance to the next byte in memory (the rest of the file
    // where none follows).
    const char* InMemoryAt(qint64 at, qint64& length) const;
    // Whether the length bytes at start read from the file now as held at bytes; chunk is room for
    // the bytes read again at a time.
    bool ReadsAsHeld(qint64 start, qint64 length, const char* bytes, char* chunk);
    // Whether the run's bytes read from the file now hash as they did; chunk as above.
    bool RunUnchanged(const sServedRun& run, char* chunk);
    // Up to count bytes at offset at, fewer at the file's end; -1 on an error.
    qint64 ReadAt(char* data, qint64 count, qint64 at);
    QString ReadError() const;

    std::optional<Platform::ReadableRegularFile> regular_; // a file's descriptor, if not a resource
    QFile resource_; // a Qt resource
    qint64 fileSize_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_; // the memory the pieces lie in
    std::vector<sPiece> pieces_; // by start, apart from each other
    mutable size_t lastPiece_ = 0; // the piece PieceAt found last: reads mostly follow each other
    std::vector<sCapture> captures_; // by start, apart from each other and from the pieces
    qint64 usedBytes_ = 0; // UsedBytes()
    // The runs of bytes read from the file as the reader went, in the order read; kept for a
    // regular file whose profile carries an ID, while those of another are only noted.
    bool recordServed_ = false;
    std::vector<sServedRun> served_;
    bool servedUnrecorded_ = false;
    std::function<void(qint64, qint64)> observer_;
};

} // namespace Vemar::CMM
