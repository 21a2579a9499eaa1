#include "cmm/ProfileFile.h"

#include <QtEndian>

#include <algorithm>

namespace Vemar::CMM {

namespace {

constexpr qint64 HeaderAndCount = 132;
constexpr qint64 EntrySize = 12;
// The most held at once: far above any real profile; past it the reader's requests go to the
// file, so that a profile that names huge tags costs no more than the reader makes of them.
constexpr qint64 MaxHeldBytes = qint64(64) << 20;

void LogText(const QString& text)
{
    qCritical("%s", text.toLocal8Bit().constData());
}

qint64 WordAt(const QByteArray& bytes, qint64 at)
{
    return qint64(qFromBigEndian<quint32>(bytes.constData() + at));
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
    QByteArray bytes;
    if (!ReadProfileBytes(bytes)) {
        LogText(QStringLiteral("Failed to read file %1: %2\n").arg(path, ReadError()));
        return false;
    }
    setData(bytes);
    return QBuffer::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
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

// The bytes the reader takes, as far as the file holds them: the header and the tag count; when
// the header's size lies within the file and the directory within that size, the directory; then
// as far as the furthest tag that ends within that size. The reader reads nothing past these unless
// a tag reads beyond its own size: a header's size past the file's end fails the profile after the
// header, and a directory or a tag past the header's size fails it before any tag is read.
bool cProfileFile::ReadProfileBytes(QByteArray& bytes)
{
    // Each piece in memory of its exact size: memory grown step by step would be rounded up, and a
    // profile's bytes just below the allocator's own threshold pushed above it.
    auto readTo = [&](qint64 end) {
        end = std::min({end, fileSize_, MaxHeldBytes});
        const qint64 from = bytes.size();
        if (end <= from)
            return true;
        QByteArray more(int(end), Qt::Uninitialized);
        std::copy(bytes.constBegin(), bytes.constEnd(), more.begin());
        const qint64 read = ReadAt(more.data() + from, end - from, from);
        // A file that shrank since its size was taken is read as far as it goes: the reader meets
        // its end as it would in memory.
        more.resize(int(from + std::max<qint64>(read, 0)));
        bytes = more;
        return read >= 0;
    };

    if (!readTo(HeaderAndCount))
        return false;
    if (bytes.size() < HeaderAndCount)
        return true;
    const qint64 declared = WordAt(bytes, 0);
    const qint64 count = WordAt(bytes, HeaderAndCount - 4);
    const qint64 tableEnd = HeaderAndCount + EntrySize * count;
    if (declared > fileSize_ || count == 0 || tableEnd > declared)
        return true;
    if (!readTo(tableEnd))
        return false;
    qint64 furthest = tableEnd;
    for (qint64 at = HeaderAndCount; at + EntrySize <= bytes.size() && at < tableEnd; at += EntrySize) {
        const qint64 end = WordAt(bytes, at + 4) + WordAt(bytes, at + 8);
        if (end <= declared)
            furthest = std::max(furthest, end);
    }
    return readTo(furthest);
}

qint64 cProfileFile::size() const
{
    return fileSize_;
}

bool cProfileFile::seek(qint64 pos)
{
    // Past the bytes held but within the file, where reads go to the file.
    if (pos > buffer().size() && pos <= fileSize_)
        return QIODevice::seek(pos);
    return QBuffer::seek(pos);
}

qint64 cProfileFile::readData(char* data, qint64 maxSize)
{
    const qint64 at = pos();
    const qint64 held = QBuffer::readData(data, maxSize);
    if (held < 0)
        return held;
    const qint64 more = std::min(maxSize - held, fileSize_ - (at + held));
    if (more <= 0)
        return held;
    // Bytes past those held: a tag that reads beyond its own size, or a profile larger than is
    // held at once.
    const qint64 read = ReadAt(data + held, more, at + held);
    if (read < 0)
        return held > 0 ? held : -1;
    return held + read;
}

} // namespace Vemar::CMM
