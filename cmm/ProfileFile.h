#pragma once

#include "platform/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QString>

#include <optional>

// A profile file as the profile reader reads it: a device over the whole file, of the file's size,
// whose bytes the reader would take from memory are read at once and held (the header, the tag
// directory and the tags it names), so the tag readers find them where they lie; a byte past
// them, which a tag may read beyond its own size, is read from the file when asked for. The
// reader so answers as it would for the file's bytes in memory, while a file far larger than its
// profile costs what the profile holds. One thread.

namespace Vemar::CMM {

class cProfileFile : public QBuffer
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
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    bool ReadProfileBytes(QByteArray& bytes);
    // Up to count bytes at offset at, fewer at the file's end; -1 on an error.
    qint64 ReadAt(char* data, qint64 count, qint64 at);
    QString ReadError() const;

    std::optional<Platform::ReadableRegularFile> regular_; // a file's descriptor, if not a resource
    QFile resource_; // a Qt resource
    qint64 fileSize_ = 0;
};

} // namespace Vemar::CMM
