#pragma once

#include "platform/RegularFile.h"

#include <QByteArray>
#include <QCryptographicHash>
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
// far apart, costs what the profile holds. Reads of one profile come at different times:
// ChangedSinceOpen() tells whether a write may have come between them, ServedBytesUnchanged()
// whether the bytes read from the file after the opening read the same again, and Digest() gives
// the profile ID's digest of the bytes as the reader found them. One thread.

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

    // Whether the file was written since it was opened, as its size and modification time tell
    // (never for a Qt resource).
    bool ChangedSinceOpen() const;
    // Whether every byte read from the file since the opening, but not held (a large tag's, read as
    // its reader went), reads the same from the file now; false on an error. Only for a profile
    // whose header carries an ID (true otherwise): the bytes are noted only for such a profile.
    bool ServedBytesUnchanged();
    // The profile ID's digest of the profile's first size bytes: as the reader found them (held
    // bytes as held, the others from the file now) or, fromFile, all read from the file now; empty
    // when the file holds fewer or cannot be read.
    QByteArray Digest(qint64 size, bool fromFile);
    // Whether the file is a regular file rather than a Qt resource, which nothing writes.
    bool IsRegularFile() const { return regular_.has_value(); }

    // Called after each read from the file once opened, before its bytes are used; for tests that
    // write the file between two reads.
    void SetReadObserver(std::function<void()> observer) { observer_ = std::move(observer); }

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

    // The header, the tag count and the entries up to the first the reader refuses, held; the
    // places of the tags they name in places. False on an error.
    bool ReadDirectory(std::vector<sTagPlace>& places);
    // The ranges of the file to hold for those tags, within the bounds above.
    static std::vector<sRange> PlanRanges(std::vector<sTagPlace> places);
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
    // Up to n bytes at at from the capture, read from the file into it first as far as needed;
    // -1 on an error.
    qint64 ReadCaptured(sCapture& capture, char* data, qint64 n, qint64 at);
    // Up to maxSize bytes at at as the reader finds them, fewer at the file's end; -1 on an error.
    // record: bytes neither held nor captured are noted for ServedBytesUnchanged().
    qint64 Serve(char* data, qint64 maxSize, qint64 at, bool record);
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
    // The bytes read from the file but neither held nor captured: their places, joined where they
    // follow each other, and their digest in the order read; kept only for a profile whose header
    // carries an ID, which alone is checked.
    bool recordServed_ = false;
    std::vector<std::pair<qint64, qint64>> served_;
    QCryptographicHash servedDigest_{QCryptographicHash::Md5};
    std::function<void()> observer_;
};

} // namespace Vemar::CMM
