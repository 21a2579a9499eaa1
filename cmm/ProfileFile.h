#pragma once

#include "platform/RegularFile.h"

#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// A profile file as the profile reader reads it: a device over the whole file, of the file's size,
// whose bytes the reader would take from memory are read at once and held (the header, the
// directory entries up to the first the reader refuses, and each tag those entries name, tags that
// touch or overlap read as one range), so the tag readers find them where they lie; any other byte,
// which a tag may read beyond its own size, is read from the file when asked for. The reader so
// answers as it would for the file's bytes in memory, while a file far larger than its profile, or
// a profile whose tags lie far apart, costs what the profile holds. One thread.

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

    // The n bytes at the device's position where they are held, and the position moved past them;
    // null, the position unchanged, when they are not all held in one piece.
    const char* TakeHeld(qint64 n);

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

    bool ReadProfileBytes();
    // Memory for n bytes, left as it comes: every byte of it is read before it is used.
    char* Hold(qint64 n);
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
    std::vector<std::unique_ptr<char[]>> held_;
    std::vector<sPiece> pieces_; // by start, apart from each other
};

} // namespace Vemar::CMM
