#include "cmm/Profile.h"

#include "cmm/ProfileFile.h"
#include "cmm/ProfileIdDigest.h"
#include "cmm/TagWindow.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <utility>
#include <vector>

// Moving a whole profile between memory or files and the ICC format: the 128-byte header, the tag
// count, the tag directory and the tag data, all big-endian.
//
// Profiles come from documents, monitors and files, so the reader trusts nothing: the header's
// size is compared with the bytes really present, the tag count is bounded by that size, and every
// directory entry must lie after the directory and inside the profile before its tag is read. Any
// failure fails the whole profile; a profile never reads as good with tags missing.

namespace Vemar::CMM {

namespace {

constexpr uint32_t Magic = MakeSignature("acsp");
constexpr qint64 HeaderSize = 128;

struct sICCHeader
{
    quint32 size = 0;
    quint32 cmm = 0;
    quint32 version = 0;
    quint32 deviceClass = 0;
    quint32 colorSpace = 0;
    quint32 pcs = 0;
    quint16 date[6] = {};
    quint32 magic = 0;
    quint32 platform = 0;
    quint32 flags = 0;
    quint32 manufacturer = 0;
    quint32 model = 0;
    quint32 attributes[2] = {};
    quint32 intent = 0;
    qint32 illuminant[3] = {};
    quint32 creator = 0;
    cProfile::ProfileID id{};
};

bool ReadICCHeader(QDataStream& s, sICCHeader& h)
{
    s >> h.size >> h.cmm >> h.version >> h.deviceClass >> h.colorSpace >> h.pcs;
    for (quint16& v : h.date)
        s >> v;
    s >> h.magic >> h.platform >> h.flags >> h.manufacturer >> h.model >> h.attributes[0] >> h.attributes[1] >> h.intent
        >> h.illuminant[0] >> h.illuminant[1] >> h.illuminant[2] >> h.creator;
    for (uint8_t& b : h.id) {
        quint8 v = 0;
        s >> v;
        b = v;
    }
    char reserved[28];
    if (s.readRawData(reserved, sizeof reserved) != int(sizeof reserved))
        s.setStatus(QDataStream::ReadPastEnd);
    return s.status() == QDataStream::Ok;
}

// One entry of the tag directory.
struct sTagEntry
{
    quint32 signature = 0;
    quint32 offset = 0;
    quint32 size = 0;
};

bool ReadTagEntry(QDataStream& s, sTagEntry& e)
{
    s >> e.signature >> e.offset >> e.size;
    return s.status() == QDataStream::Ok;
}

// A corrupt structure, said once: a reader that failed has said why already.
bool FailStructure(QDataStream& stream, const char* pname)
{
    if (stream.status() == QDataStream::Ok) {
        stream.setStatus(QDataStream::ReadCorruptData);
        qCritical("Corrupted '%s' profile structure\n", pname);
    }
    return false;
}

// The tag count and the directory's entries, each checked against the profile's size.
bool ReadTagDirectory(QDataStream& stream, const char* pname, qint64 profileSize, std::vector<sTagEntry>& entries)
{
    // Data that ends inside the count or the directory is a corrupt structure like any other, and
    // said so: nothing has been logged for it yet.
    auto failAtEnd = [&]() {
        if (stream.status() == QDataStream::ReadPastEnd)
            stream.resetStatus();
        return FailStructure(stream, pname);
    };

    quint32 count = 0;
    stream >> count;
    const qint64 tableEnd = HeaderSize + 4 + 12 * qint64(count);
    if (stream.status() != QDataStream::Ok || count == 0 || tableEnd > profileSize)
        return failAtEnd();

    // Grown as entries are read and checked, never made for the count: a count that lies costs only
    // the entries that are there.
    for (quint32 k = 0; k < count; ++k) {
        sTagEntry e;
        if (!ReadTagEntry(stream, e))
            return failAtEnd();
        if (e.offset < HeaderSize || e.size == 0 || qint64(e.offset) < tableEnd
            || qint64(e.offset) + qint64(e.size) > profileSize) {
            qCritical("Invalid icTags%d[%X], offset: %d, size: %d\n", int(k + 1), unsigned(e.signature), int(e.offset),
                int(e.size));
            return FailStructure(stream, pname);
        }
        entries.push_back(e);
    }
    return true;
}

// An entry that names the bytes of an earlier one and reads them alike (the intents of one table,
// which most profiles share; texts and raw tags under several signatures) takes a copy of the tag
// read there rather than reading it again: the copy shares the bytes, grid or text it holds. Kept
// by the bytes' place, one tag a kind of reading and only where more than one entry names the
// place, so that looking one up costs the same however many entries came before, and tags of their
// own cost nothing here.
class SharedTagPlaces
{
public:
    using Place = std::pair<quint32, quint32>; // offset, size

    explicit SharedTagPlaces(const std::vector<sTagEntry>& entries)
    {
        places_.reserve(entries.size());
        for (const sTagEntry& e : entries)
            places_.emplace_back(e.offset, e.size);
        // Entries mostly name their tags in the order the tags lie.
        if (!std::is_sorted(places_.begin(), places_.end()))
            std::sort(places_.begin(), places_.end());
    }

    // The tag read at place that a tag of signature may copy; null when none.
    const TagObject* servingAt(const Place& place, int32_t signature) const
    {
        const auto [from, to] = served_.equal_range(place);
        for (auto it = from; it != to; ++it)
            if (TagsReadAlike(it->second.signature, signature))
                return it->second.tag;
        return nullptr;
    }

    // The tag of signature is replaced by a later entry of the same signature.
    void forget(int32_t signature, const TagObject* tag)
    {
        const auto at = servedPlace_.find(signature);
        if (at == servedPlace_.end())
            return;
        const auto [from, to] = served_.equal_range(at->second);
        for (auto it = from; it != to; ++it)
            if (it->second.tag == tag) {
                served_.erase(it);
                break;
            }
        servedPlace_.erase(at);
    }

    // The tag just read at place, for the later entries that name it again.
    void note(const Place& place, int32_t signature, const TagObject* tag)
    {
        if (TagsReadAlike(signature, signature) && namedAgain(place) && !servingAt(place, signature)) {
            served_.emplace(place, Served{signature, tag});
            servedPlace_[signature] = place;
        }
    }

private:
    struct Served
    {
        int32_t signature;
        const TagObject* tag;
    };

    bool namedAgain(const Place& place) const
    {
        const auto [from, to] = std::equal_range(places_.begin(), places_.end(), place);
        return to - from > 1;
    }

    std::vector<Place> places_; // of every entry, for the places more than one entry names
    std::multimap<Place, Served> served_;
    std::map<int32_t, Place> servedPlace_; // where each signature's tag serves
};

// The 128 header bytes; the ID and the reserved bytes are written as zeros.
void WriteICCHeader(QDataStream& s, const sICCHeader& h)
{
    s << h.size << h.cmm << h.version << h.deviceClass << h.colorSpace << h.pcs;
    for (quint16 v : h.date)
        s << v;
    s << h.magic << h.platform << h.flags << h.manufacturer << h.model << h.attributes[0] << h.attributes[1] << h.intent
      << h.illuminant[0] << h.illuminant[1] << h.illuminant[2] << h.creator;
    static const char zeros[44] = {};
    s.writeRawData(zeros, sizeof zeros);
}

// A critical message built from Qt strings: placeholders are filled first, and the finished text
// is logged as it stands, so a per-cent sign in a path is not a format directive.
void LogText(const QString& text)
{
    qCritical("%s", text.toLocal8Bit().constData());
}

// The bytes the tag's kind writes for the object; null when it cannot be written.
QByteArray TagWritten(cProfile& profile, int32_t signature, const TagObject* object)
{
    QBuffer buffer;
    if (!buffer.open(QIODevice::ReadWrite))
        return QByteArray();
    QDataStream stream(&buffer);
    stream.setByteOrder(QDataStream::BigEndian);
    sTagIO io{profile, stream, signature, 0, 0, object};
    if (!TagTypeDispatch(signature).write(io) || stream.status() != QDataStream::Ok)
        return QByteArray();
    return buffer.data();
}

// Whether two profiles of one header hold the same tags, as their kinds write them.
bool SameTags(cProfile& a, cProfile& b)
{
    if (a.Tags().size() != b.Tags().size())
        return false;
    for (const auto& [signature, object] : a.Tags()) {
        const auto other = b.Tags().find(signature);
        if (other == b.Tags().end())
            return false;
        const QByteArray written = TagWritten(a, signature, object.get());
        if (written.isNull() || written != TagWritten(b, signature, other->second.get()))
            return false;
    }
    return true;
}

// Whether the profile file's bytes as its reader found them are one version of the file. Bytes read
// at different times are only while nothing wrote the file between the reads: a write that its
// size or modification time shows refuses the profile; where only its change time moved (a rename,
// a link, a change of mode or attributes, or a write whose time was set back), the bytes the reader
// took are read again and refuse it only where they differ. Of those it read from the file as it
// went without a hash kept (a large tag of a profile without an ID), only the reader can tell:
// readsAlikeAgain reads the profile again through the file and says whether it holds the same.
//
// A profile that carries an ID (not all zeros) is checked whatever the times say. Where the tags
// cover most of the size its header declares, the ID is the digest of the bytes found (those read
// as the reader went read again alike): those bytes are then one version. Many files carry a wrong
// ID, so a mismatch alone refuses nothing: the bytes held must then read the same again. Where the
// tags cover less, a digest would read mostly bytes no tag uses (a small profile in a sparse file
// of gigabytes), and only the bytes taken are read again. The times go last, as they also cover
// the reads of these checks. A Qt resource, which nothing writes, is one version.
bool OneVersionOfTheFile(
    cProfileFile& file, const cProfile::ProfileID& id, const std::function<bool()>& readsAlikeAgain)
{
    if (!file.IsRegularFile())
        return true;
    bool shown = false; // the bytes found shown to be one version by the ID or a read again
    if (id != cProfile::ProfileID{}) {
        const char* header = file.HeldAt(0, 4);
        if (!header)
            return false;
        const qint64 size = qint64(qFromBigEndian<quint32>(header));
        if (2 * file.UsedBytes() >= size) {
            const QByteArray found = file.DigestAsFound(size);
            if (found.isEmpty())
                return false;
            if (found != QByteArray(reinterpret_cast<const char*>(id.data()), int(id.size()))
                && !file.HeldBytesUnchanged())
                return false;
        } else if (!file.HeldBytesUnchanged() || !file.ServedBytesUnchanged()) {
            return false;
        }
        shown = true;
    }
    switch (file.ChangeSinceOpen()) {
    case Platform::ReadableRegularFile::Change::None:
        return true;
    case Platform::ReadableRegularFile::Change::ChangeTimeOnly:
        return shown
            || (file.HeldBytesUnchanged() && file.ServedBytesUnchanged()
                && (!file.ServedUnrecorded() || readsAlikeAgain()));
    case Platform::ReadableRegularFile::Change::Written:
        break;
    }
    return false;
}

} // namespace

bool cProfile::Parse(QDataStream& stream, const QString& name)
{
    const QByteArray printable = name.toLocal8Bit();
    const char* pname = printable.constData();
    QIODevice* device = stream.device();
    const qint64 base = device ? device->pos() : 0;
    const qint64 available = device ? device->size() - base : 0;

    sICCHeader h;
    ReadICCHeader(stream, h);
    if (stream.status() != QDataStream::Ok || h.magic != Magic) {
        stream.setStatus(QDataStream::ReadCorruptData);
        qCritical("Corrupted profile header\n");
    }
    if (stream.status() != QDataStream::Ok || h.size < HeaderSize) {
        stream.setStatus(QDataStream::ReadCorruptData);
        qCritical("Invalid '%s' profile header\n", pname);
        return false;
    }

    deviceClass_ = h.deviceClass;
    colorSpace_ = h.colorSpace;
    pcs_ = h.pcs;
    renderingIntent_ = h.intent;
    version_ = h.version;
    flags_ = h.flags;
    attributes_ = h.attributes[0];
    mediaAttributes_ = h.attributes[1];
    cmm_ = h.cmm;
    platform_ = h.platform;
    manufacturer_ = h.manufacturer;
    model_ = h.model;
    creator_ = h.creator;
    creation_.form = sCreation::Form::Fields;
    std::copy(std::begin(h.date), std::end(h.date), creation_.fields.begin());
    illuminant_ = sCIEXYZ{
        float(h.illuminant[0]) / 65536.0f, float(h.illuminant[1]) / 65536.0f, float(h.illuminant[2]) / 65536.0f};
    while (illuminant_.X > 2.0f && illuminant_.Y > 2.0f && illuminant_.Z > 2.0f) {
        illuminant_.X *= 0.1f;
        illuminant_.Y *= 0.1f;
        illuminant_.Z *= 0.1f;
    }
    profileId_ = h.id;

    const qint64 profileSize = qint64(h.size);
    if (profileSize > available) {
        stream.setStatus(QDataStream::ReadCorruptData);
        qCritical("Truncated '%s' profile: %lld bytes declared, %lld present\n", pname, (long long)profileSize,
            (long long)available);
        return false;
    }

    try {
        if (!ReadTags(stream, pname, base, profileSize))
            return false;
    } catch (const std::bad_alloc&) {
        // The directory's entries and the tags' places, which follow the entries that are there.
        stream.setStatus(QDataStream::ReadCorruptData);
        qCritical("The '%s' profile needs more memory than is available\n", pname);
        return false;
    }
    UpdateWhiteAndBlackPoints(-1);
    return true;
}

// The tag count, the directory and every tag, after the header; a failure fails the profile.
bool cProfile::ReadTags(QDataStream& stream, const char* pname, qint64 base, qint64 profileSize)
{
    std::vector<sTagEntry> entries;
    if (!ReadTagDirectory(stream, pname, profileSize, entries))
        return false;

    // Each tag is read through a window that ends where the tag does, so that no reader takes a
    // value from the bytes after its tag.
    cTagWindow window(*stream.device());
    QDataStream tagStream(&window);
    tagStream.setByteOrder(stream.byteOrder());
    tagStream.setVersion(stream.version());

    // One room for what all the tags expand to, each read counted, a copy of a tag read costing
    // nothing.
    sExpansionRoom room(pname, uint64_t(profileSize));
    SharedTagPlaces shared(entries);
    for (const sTagEntry& e : entries) {
        const int32_t signature = int32_t(e.signature);
        const SharedTagPlaces::Place place{e.offset, e.size};
        const sTagTypeHandlers& handlers = TagTypeDispatch(signature);
        const TagObject* same = shared.servingAt(place, signature);
        TagObjectPtr object;
        try {
            if (same) {
                object = handlers.copyOrCreate(same, 0);
            } else {
                const qint64 offset = base + qint64(e.offset);
                if (!window.Aim(offset, offset + qint64(e.size)))
                    return FailStructure(stream, pname);
                tagStream.resetStatus();
                sTagIO io{*this, tagStream, signature, offset, e.size, nullptr, &room};
                object = handlers.read(io);
                if (!object)
                    stream.setStatus(tagStream.status());
            }
        } catch (const std::bad_alloc&) {
            // The tag's counts and sizes fit its bytes, but not the memory the process has left.
            stream.setStatus(QDataStream::ReadCorruptData);
            qCritical("Tag %x of '%s' profile needs more memory than is available\n", unsigned(e.signature), pname);
            return false;
        }
        if (!object) {
            // Readers log their format errors; a read past the tag's end is said here.
            if (stream.status() == QDataStream::ReadPastEnd)
                qCritical(
                    "Tag %x of '%s' profile reads past its %u bytes\n", unsigned(e.signature), pname, unsigned(e.size));
            return FailStructure(stream, pname);
        }
        TagObjectPtr& slot = tags_[signature];
        if (slot) {
            shared.forget(signature, slot.get());
            handlers.destroy(slot);
        }
        slot = std::move(object);
        shared.note(place, signature, slot.get());
    }

    return true;
}

bool cProfile::Open(const QString& path)
{
    // The file's bytes as the reader would find them in memory, with only those it takes read: a
    // file answers as the same bytes from memory, and one far larger than its profile costs what
    // the profile holds.
    cProfileFile file;
    return file.Open(path) && Read(file, path);
}

bool cProfile::Read(cProfileFile& file, const QString& name)
{
    QDataStream stream(&file);
    stream.setByteOrder(QDataStream::BigEndian);
    if (!Parse(stream, name))
        return false;
    // The file read again through the same descriptor: a rename over its path leaves it the file read.
    const auto readsAlikeAgain = [&] {
        cProfile again;
        if (!file.seek(0))
            return false;
        QDataStream streamAgain(&file);
        streamAgain.setByteOrder(QDataStream::BigEndian);
        return again.Parse(streamAgain, name) && SameTags(*this, again);
    };
    if (!OneVersionOfTheFile(file, profileId_, readsAlikeAgain)) {
        LogText(QStringLiteral("File %1 was written while it was read; its profile is refused\n").arg(name));
        return false;
    }
    return true;
}

bool cProfile::OpenFromMemory(const void* data, int size)
{
    if (size < 0 || (!data && size > 0)) {
        qCritical("Invalid 'MemoryBlock' profile header\n");
        return false;
    }
    // Read where they lie: the bytes are only read, and only during this call, so a copy of them
    // would be a pass over them and as much memory fresh from the system for nothing.
    QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), size);
    return ParseBytes(bytes, QStringLiteral("MemoryBlock"));
}

bool cProfile::ParseBytes(QByteArray& bytes, const QString& name)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QDataStream stream(&buffer);
    stream.setByteOrder(QDataStream::BigEndian);
    const bool ok = Parse(stream, name);
    buffer.close();
    return ok;
}

bool cProfile::Serialize(QDataStream& stream)
{
    QIODevice* device = stream.device();
    if (!device)
        return false;
    const qint64 start = device->pos();

    // Header; size and ID are filled in below.
    sICCHeader h;
    h.cmm = cmm_;
    h.version = version_;
    h.deviceClass = deviceClass_;
    h.colorSpace = colorSpace_;
    h.pcs = pcs_;
    const QDateTime created = CreationDateTime();
    const QDate date = created.date();
    const QTime time = created.time();
    const int fields[6] = {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
    for (int k = 0; k < 6; ++k)
        h.date[k] = quint16(fields[k]);
    h.magic = Magic;
    h.platform = platform_;
    h.flags = flags_;
    h.manufacturer = manufacturer_;
    h.model = model_;
    h.attributes[0] = attributes_;
    h.attributes[1] = mediaAttributes_;
    h.intent = renderingIntent_;
    h.illuminant[0] = FloatToFixed(illuminant_.X);
    h.illuminant[1] = FloatToFixed(illuminant_.Y);
    h.illuminant[2] = FloatToFixed(illuminant_.Z);
    h.creator = creator_;
    WriteICCHeader(stream, h);
    static const char zeros[1024] = {};

    const quint32 count = quint32(tags_.size());
    stream << count;
    const qint64 directory = device->pos();
    for (qint64 left = 12 * qint64(count); left > 0;) {
        const int piece = int(std::min<qint64>(left, sizeof zeros));
        if (stream.writeRawData(zeros, piece) != piece)
            return false;
        left -= piece;
    }

    qint64 k = 0;
    for (const auto& [signature, object] : tags_) {
        const qint64 offset = device->pos();
        sTagIO io{*this, stream, signature, offset, 0, object.get()};
        if (!TagTypeDispatch(signature).write(io))
            return false;
        const qint64 size = device->pos() - offset;
        if (!PadToFour(stream))
            return false;
        const qint64 end = device->pos();
        if (!device->seek(directory + 12 * k))
            return false;
        stream << quint32(signature) << quint32(offset - start) << quint32(size);
        if (!device->seek(end))
            return false;
        ++k;
    }
    if (stream.status() != QDataStream::Ok)
        return false;

    const qint64 profileSize = device->pos() - start;
    if (!device->seek(start))
        return false;
    stream << quint32(profileSize);

    if (IsVersion4()) {
        // The profile ID is the MD5 of the profile with flags, rendering intent and ID taken as 0.
        if (!device->seek(start))
            return false;
        cProfileIdDigest md5;
        char chunk[1024];
        for (qint64 done = 0; done < profileSize;) {
            const int want = int(std::min<qint64>(profileSize - done, sizeof chunk));
            if (device->read(chunk, want) != want)
                return false;
            md5.Add(chunk, want);
            done += want;
        }
        const QByteArray digest = md5.Result();
        std::copy(digest.begin(), digest.end(), profileId_.begin());
        if (!device->seek(start + 84))
            return false;
        stream.writeRawData(digest.constData(), digest.size());
    }

    if (!device->seek(start + profileSize))
        return false;
    return stream.status() == QDataStream::Ok;
}

bool cProfile::Save(QIODevice& device)
{
    if (!device.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        LogText(QStringLiteral("Failed to open device for the profile: %1\n").arg(device.errorString()));
        return false;
    }
    QDataStream stream(&device);
    stream.setByteOrder(QDataStream::BigEndian);
    bool written = false;
    try {
        written = Serialize(stream);
    } catch (const std::bad_alloc&) {
        // A device in memory that cannot grow to the profile's size.
        LogText(QStringLiteral("Failed to write the profile: it needs more memory than is available\n"));
    }
    if (!written)
        device.close();
    return written;
}

bool cProfile::SaveToFile(const QString& path)
{
    if (path.isEmpty()) {
        qCritical("File name not defined\n");
        return false;
    }
    QBuffer buffer;
    if (!Save(buffer))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        LogText(QStringLiteral("Failed to create file %1: %2\n").arg(path, file.errorString()));
        return false;
    }
    const QByteArray& bytes = buffer.data();
    const bool written = file.write(bytes) == bytes.size();
    if (!written)
        LogText(QStringLiteral("Failed to write file %1: %2\n").arg(path, file.errorString()));
    file.close();
    return written;
}

} // namespace Vemar::CMM
