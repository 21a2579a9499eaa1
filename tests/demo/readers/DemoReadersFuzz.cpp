// Arbitrary bytes as a file that the demo reads with its own code, chosen by its first bytes as
// the demo chooses: a JPEG (libjpeg behind the demo's markers, progress checks and memory bound),
// a PNG (the chunk walk, libpng, the carried chunks), a PGM or PPM, a BMP (headers, RLE codes, bit
// fields), an icon (what makes it one, directory, bitmaps, PNG images), and a GIF's layout
// (weighed before Qt's reader would read it, which this target leaves out) with what the demo
// writes of the screen that a first frame of a palette of its own leaves; and of a small XPM or
// plain PBM that Qt's reader reads, the demo's check of the pixels Qt made up. The bytes reach the
// readers as a file in memory (memfd), as a user's file does, and what a reader makes of them must
// be a whole image or a reason.
#include "tools/demo/readers/BmpReader.h"
#include "tools/demo/readers/GifLayout.h"
#include "tools/demo/readers/GifRowOrder.h"
#include "tools/demo/readers/GifUncovered.h"
#include "tools/demo/readers/IconReader.h"
#include "tools/demo/readers/ImageClaim.h"
#include "tools/demo/readers/ImageCompleteness.h"
#include "tools/demo/readers/ImageSniffing.h"
#include "tools/demo/readers/JpegReader.h"
#include "tools/demo/readers/NetpbmReader.h"
#include "tools/demo/readers/PngReader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace Vemar::Demo;

namespace {

// The file a reader opens by its path, closed when the object goes.
class FuzzFile
{
public:
    FuzzFile(const uint8_t* data, size_t size)
        : fd_(::memfd_create("demo-reader-fuzz", MFD_CLOEXEC))
    {
        for (size_t at = 0; fd_ >= 0 && at < size;) {
            const ssize_t n = ::write(fd_, data + at, size - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
    }
    ~FuzzFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;

    bool open() const { return fd_ >= 0; }
    QString path() const { return QString("/proc/self/fd/%1").arg(fd_); }

private:
    int fd_;
};

void check(const std::optional<DemoImage>& image, const std::string& error)
{
    if (image ? image->width <= 0 || image->height <= 0 || image->planes.empty() || image->arriving != nullptr
              : error.empty())
        __builtin_trap();
}

// Whether a BMP's information header states more than `pixels` pixels: 16-bit width and height at
// bytes 18 and 20 in the 12-byte core header, else 32-bit ones at 18 and 22 (the height negative
// for a top-down bitmap).
bool bmpClaimsMoreThan(const uint8_t* data, size_t size, int64_t pixels)
{
    if (size < 26)
        return false;
    uint32_t headerSize = 0;
    std::memcpy(&headerSize, data + 14, sizeof headerSize);
    int64_t width = 0;
    int64_t height = 0;
    if (headerSize == 12) {
        uint16_t w = 0;
        uint16_t h = 0;
        std::memcpy(&w, data + 18, sizeof w);
        std::memcpy(&h, data + 20, sizeof h);
        width = w;
        height = h;
    } else {
        int32_t w = 0;
        int32_t h = 0;
        std::memcpy(&w, data + 18, sizeof w);
        std::memcpy(&h, data + 22, sizeof h);
        width = std::abs(int64_t(w));
        height = std::abs(int64_t(h));
    }
    return width * height > pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    if (std::memcmp(data, "GIF8", 4) == 0) {
        const GifLayout layout = ReadGifLayout(data, int64_t(size));
        GifScreenProblem(layout);
        // What a first frame with a palette of its own leaves, written into an image of the
        // screen's size (the frames' reach for a side of none), as Qt's would be; a small one.
        const int64_t width = layout.width > 0 ? layout.width : layout.right;
        const int64_t height = layout.height > 0 ? layout.height : layout.bottom;
        if (width > 0 && height > 0 && width * height <= (int64_t(1) << 20)) {
            QImage image(int(width), int(height), QImage::Format_ARGB32);
            image.fill(0);
            FillWhatGifFrameLeaves(image, layout, PlanGifRows(layout), data, int64_t(size));
        }
        return 0;
    }
    if ((size >= 6 && std::memcmp(data, "/* XPM", 6) == 0) || std::memcmp(data, "P1", 2) == 0) {
        QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            return 0;
        QImageReader reader(&buffer);
        const QByteArray format = reader.format();
        const QSize claimed = reader.size();
        if (!claimed.isValid() || int64_t(claimed.width()) * claimed.height() > (int64_t(1) << 20))
            return 0;
        const QImage image = reader.read();
        const FuzzFile file(data, size);
        if (!image.isNull() && file.open())
            IncompleteImage(file.path(), format, image.size());
        return 0;
    }
    const bool icon = data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0;
    if (icon)
        IconFormat(data, int64_t(size));
    const Sniffed kind = SniffImage(QByteArray(reinterpret_cast<const char*>(data), int(std::min<size_t>(size, 32))));
    if (kind == Sniffed::Other && !icon)
        return 0;
    const FuzzFile file(data, size);
    if (!file.open())
        return 0;
    // What the header claims, weighed before the read.
    ClaimedTileBytes(file.path());
    std::string error;
    std::optional<DemoImage> image;
    bool leftToQt = false;
    switch (kind) {
    case Sniffed::Jpeg:
        image = ReadJpeg(file.path(), {}, error);
        break;
    case Sniffed::Png:
        image = ReadPng(file.path(), {}, error);
        break;
    case Sniffed::Netpbm:
        image = ReadNetpbm(file.path(), {}, error);
        break;
    case Sniffed::Bmp:
        // A few bytes of RLE codes can stand for a bitmap of tens of megapixels, which takes this
        // sanitized build seconds to fill; such sizes are the large-image tests' business, and
        // here they would only slow the search down.
        if (bmpClaimsMoreThan(data, size, int64_t(1) << 22))
            return 0;
        image = ReadBmp(file.path(), {}, error, leftToQt);
        if (leftToQt)
            return 0;
        break;
    case Sniffed::Other:
        image = ReadIcon(file.path(), data[2] == 1 ? "ICO" : "CUR", {}, error);
        break;
    }
    check(image, error);
    return 0;
}
