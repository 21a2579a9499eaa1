#pragma once

#include "platform/RegularFile.h"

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
// - a tag over 1 MiB is not held but read from the file as its reader goes, so that a tag the
//   reader refuses after its first words costs no more than those words; unless several entries
//   name it, which then read it from the file once rather than once each;
// - nothing more is held once 64 MiB are;
// - tags less than 64 bytes apart are read as one range (a read costs more than a few bytes).
// Any other byte is read from the file when asked for. The reader so answers as it would for the
// file's bytes in memory, while a file far larger than its profile, or a profile whose tags lie
// far apart, costs what the profile holds. Reads of one profile come at different times, so
// ChangedSinceOpen() tells whether they may have met different versions of the file. One thread.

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

    // Whether the file was written since it was opened (never for a Qt resource).
    bool ChangedSinceOpen() const;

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
    // The bytes of a tag, and whether another entry names the same ones.
    struct sTagPlace
    {
        qint64 start;
        qint64 end;
        bool shared;
    };

    // The header, the tag count and the entries up to the first the reader refuses, held; the
    // places of the tags they name in places. False on an error.
    bool ReadDirectory(std::vector<sTagPlace>& places);
    // The ranges of the file to hold for those tags, within the bounds above (data left null).
    static std::vector<sPiece> PlanRanges(std::vector<sTagPlace> places);
    // Reads and keeps the planned ranges, in one block of memory; false on an error.
    bool ReadRanges(std::vector<sPiece> ranges);
    // Memory for n bytes, left as it comes: every byte of it is read before it is used.
    char* NewBlock(qint64 n);
    // Reads the piece's bytes, as far as the file holds them, and keeps it; false on an error.
    bool ReadPiece(sPiece piece);
    // The held piece holding the file byte at, or null.
    const sPiece* PieceAt(qint64 at) const;
    // Up to count bytes at offset at, fewer at the file's end; -1 on an error.
    qint64 ReadAt(char* data, qint64 count, qint64 at);
    QString ReadError() const;

    std::optional<Platform::ReadableRegularFile> regular_; // a file's descriptor, if not a resource
    QFile resource_; // a Qt resource
    qint64 fileSize_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_; // the memory the pieces lie in
    std::vector<sPiece> pieces_; // by start, apart from each other
    std::function<void()> observer_;
};

} // namespace Vemar::CMM
