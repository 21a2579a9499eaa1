#include "tools/demo/readers/ImageReader.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/readers/BmpReader.h"
#include "tools/demo/readers/FileBytes.h"
#include "tools/demo/readers/GifLayout.h"
#include "tools/demo/readers/GifRowOrder.h"
#include "tools/demo/readers/GifUncovered.h"
#include "tools/demo/readers/IconReader.h"
#include "tools/demo/readers/ImageCompleteness.h"
#include "tools/demo/readers/ImageSniffing.h"
#include "tools/demo/readers/JpegReader.h"
#include "tools/demo/readers/NetpbmReader.h"
#include "tools/demo/readers/PngReader.h"
#include "tools/demo/readers/QtImageConversion.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace Vemar::Demo {

namespace {

// The file as Qt's readers pull it, reporting how far they are, with the bytes changes names
// (where they lie, what they become) in place of the file's own; unbuffered, so that the position
// reported is the reader's own.
class ProgressDevice : public QIODevice
{
public:
    using Changes = std::vector<std::pair<int64_t, uint8_t>>;

    ProgressDevice(const QString& path, ProgressFn progress, Changes changes = {})
        : file_(path)
        , progress_(std::move(progress))
        , changes_(std::move(changes))
    { }

    bool open(OpenMode mode) override
    {
        return file_.open(QIODevice::ReadOnly) && QIODevice::open(mode | QIODevice::Unbuffered);
    }
    qint64 size() const override { return file_.size(); }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && file_.seek(pos); }
    QString fileError() const { return file_.errorString(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = file_.pos();
        const qint64 read = file_.read(data, maxSize);
        for (const auto& [where, value] : changes_)
            if (where >= at && where < at + read)
                data[where - at] = char(value);
        if (progress_ && read > 0)
            progress_(file_.pos(), file_.size());
        return read;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    ProgressFn progress_;
    const Changes changes_;
};

} // namespace

bool CheckImageFile(const QString& path, std::string& error)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        error = errno == ENOENT ? "no such file" : std::string("cannot be reached: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "a folder, not an image file";
        return false;
    }
    // A named pipe or a device has no size to tell, and reading one may wait or never end.
    if (!S_ISREG(info.st_mode)) {
        error = Platform::notRegularFile(info.st_mode);
        return false;
    }
    if (info.st_size == 0) {
        error = "the file is empty (0 bytes)";
        return false;
    }
    return true;
}

namespace {

// The later frames of an animation, or the other images of a file that holds several, are left
// out: the document is one picture. (Of an icon's sizes the largest is read: IconReader.)
void noteLeftOut(QImageReader& reader, const QByteArray& format, DemoImage& image)
{
    const int count = reader.imageCount();
    if (count > 1)
        image.conversions.push_back(FirstOfSeveral(
            "the " + format.toUpper().toStdString() + "'s", count, reader.supportsAnimation() ? "frames" : "images"));
}

// A GIF's layout, weighed before Qt's reader sets aside its screen, and how Qt is to read its rows;
// false, with the reason, when Qt is not to read it.
bool weighGif(const QString& path, GifLayout& layout, GifRowPlan& rows, std::string& error)
{
    const FileBytes bytes(path, error);
    if (bytes.data() == nullptr)
        return false;
    layout = ReadGifLayout(bytes.data(), bytes.size());
    error = GifScreenProblem(layout);
    rows = PlanGifRows(layout);
    return error.empty();
}

// The format of one of Qt's readers other than its icon reader that takes the device's file, or
// empty. Qt's icon reader takes for one a file that merely starts like one; the demo reads icons
// itself, and a file that IconFormat found no icon may still be another kind.
QByteArray formatBesidesIcons(QIODevice& device)
{
    QByteArray format;
    for (const QByteArray& f : QImageReader::supportedImageFormats()) {
        if (f == "ico" || f == "cur")
            continue;
        device.seek(0);
        QImageReader reader(&device, f);
        reader.setAutoDetectImageFormat(false);
        if (reader.canRead()) {
            format = f;
            break;
        }
    }
    device.seek(0);
    return format;
}

std::optional<DemoImage> readWithQt(const QString& path, const ProgressFn& progress, std::string& error)
{
    ProgressDevice device(path, progress);
    if (!device.open(QIODevice::ReadOnly)) {
        error = "cannot be opened: " + device.fileError().toStdString();
        return std::nullopt;
    }
    QImageReader found(&device);
    QByteArray format = found.format();
    std::optional<QImageReader> besidesIcons;
    if (format == "ico" || format == "cur") {
        format = formatBesidesIcons(device);
        if (!format.isEmpty()) {
            besidesIcons.emplace(&device, format);
            besidesIcons->setAutoDetectImageFormat(false);
        }
    }
    if (format.isEmpty()) {
        error = "not an image: none of the formats Qt reads here ("
            + QImageReader::supportedImageFormats().join(", ").toStdString() + ") recognises its contents";
        return std::nullopt;
    }
    const std::string name = format.toUpper().toStdString();
    std::optional<GifLayout> gif;
    GifRowPlan gifRows;
    if (format == "gif" && !weighGif(path, gif.emplace(), gifRows, error))
        return std::nullopt;
    // A GIF whose rows Qt would put in the wrong places is read from bytes it reads right.
    ProgressDevice changed(path, progress, gifRows.changes);
    QImageReader changedReader;
    if (!gifRows.changes.empty()) {
        if (!changed.open(QIODevice::ReadOnly)) {
            error = "cannot be opened: " + changed.fileError().toStdString();
            return std::nullopt;
        }
        changedReader.setDevice(&changed);
        changedReader.setFormat(format);
    }
    QImageReader& reader = !gifRows.changes.empty() ? changedReader : besidesIcons ? *besidesIcons : found;
    CapturedMessages messages;
    QImage image = reader.read();
    if (image.isNull()) {
        error = "the " + name + " data cannot be decoded: " + reader.errorString().toStdString();
        return std::nullopt;
    }
    const std::string incomplete = IncompleteImage(path, format, image.size());
    if (!incomplete.empty()) {
        error = incomplete;
        return std::nullopt;
    }
    const std::optional<std::vector<int32_t>> rows = QtRowsOf(gifRows, image.height());
    if (!rows) {
        error = "the GIF's rows cannot be put in their places: Qt's image of it has " + std::to_string(image.height())
            + " rows, not " + std::to_string(gifRows.qtHeight);
        return std::nullopt;
    }
    // What Qt filled from a frame's own palette before it had read it is written from the palette.
    if (gif && gif->firstOwnPalette) {
        const FileBytes bytes(path, error);
        if (bytes.data() == nullptr)
            return std::nullopt;
        FillWhatGifFrameLeaves(image, *gif, gifRows, bytes.data(), bytes.size());
    }
    std::optional<DemoImage> result = FromQImage(image, name, error, *rows);
    if (!result)
        return std::nullopt;
    if (gif) {
        const std::vector<std::string> notes = GifPaletteNotes(*gif, result->hasAlpha());
        result->conversions.insert(result->conversions.begin(), notes.begin(), notes.end());
    }
    noteLeftOut(reader, format, *result);
    if (gif && !GifFrameCut(*gif).empty())
        result->conversions.push_back(GifFrameCut(*gif));
    for (const std::string& m : messages.lines())
        result->conversions.push_back("the " + name + " reader remarked: " + m);
    return result;
}

} // namespace

std::optional<DemoImage> ReadImage(const QString& path, const ProgressFn& progress, std::string& error)
{
    if (!CheckImageFile(path, error))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot be opened: " + file.errorString().toStdString();
        return std::nullopt;
    }
    const QByteArray head = file.read(32);
    file.close();
    const Sniffed kind = SniffImage(head);
    if (kind == Sniffed::Jpeg)
        return ReadJpeg(path, progress, error);
    if (kind == Sniffed::Png)
        return ReadPng(path, progress, error);
    if (kind == Sniffed::Netpbm)
        return ReadNetpbm(path, progress, error);
    if (kind == Sniffed::Bmp) {
        bool leftToQt = false;
        std::optional<DemoImage> image = ReadBmp(path, progress, error, leftToQt);
        if (!leftToQt)
            return image;
    }
    if (head.startsWith(QByteArray("\0\0", 2))) {
        std::string icon;
        {
            const FileBytes bytes(path, error);
            if (bytes.data() == nullptr)
                return std::nullopt;
            icon = IconFormat(bytes.data(), bytes.size());
        }
        if (!icon.empty())
            return ReadIcon(path, icon, progress, error);
    }
    const std::string unreadable = UnreadableFormat(head);
    if (!unreadable.empty()) {
        error = "a " + unreadable + " image, a format Qt cannot read here (no image plug-in for it is installed)";
        return std::nullopt;
    }
    return readWithQt(path, progress, error);
}

} // namespace Vemar::Demo
