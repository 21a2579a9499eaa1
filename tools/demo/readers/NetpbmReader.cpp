#include "tools/demo/readers/NetpbmReader.h"

#include "tools/demo/image/DecodedPlanes.h"

#include <QFile>

#include <vector>

namespace Vemar::Demo {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Steps over whitespace and comments (from '#' to the end of the line); false at the end of the
// file.
bool skipSpace(QFile& file)
{
    char c = 0;
    while (file.getChar(&c)) {
        if (c == '#') {
            while (file.getChar(&c) && c != '\n' && c != '\r') { }
            continue;
        }
        if (!isSpace(c)) {
            file.ungetChar(c);
            return true;
        }
    }
    return false;
}

enum class Number
{
    Read,
    End, // the file ends first
    NotANumber, // something else stands there, or more digits than any size or sample has
};

Number readNumber(QFile& file, int64_t& value)
{
    if (!skipSpace(file))
        return Number::End;
    value = 0;
    int digits = 0;
    char c = 0;
    while (file.getChar(&c)) {
        if (c < '0' || c > '9') {
            file.ungetChar(c);
            break;
        }
        if (++digits > 12)
            return Number::NotANumber;
        value = value * 10 + (c - '0');
    }
    return digits > 0 ? Number::Read : Number::NotANumber;
}

struct Header
{
    bool plain = false; // P2, P3
    int32_t channels = 1;
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxval = 0;
    std::string name; // PGM or PPM
};

std::string readHeader(QFile& file, Header& header)
{
    char magic[2] = {};
    file.read(magic, 2);
    header.plain = magic[1] == '2' || magic[1] == '3';
    header.channels = magic[1] == '3' || magic[1] == '6' ? 3 : 1;
    header.name = header.channels == 3 ? "PPM" : "PGM";
    const char* names[] = {"width", "height", "maximum value"};
    int64_t* values[] = {&header.width, &header.height, &header.maxval};
    for (int i = 0; i < 3; ++i) {
        const Number n = readNumber(file, *values[i]);
        if (n == Number::End)
            return "the " + header.name + " file is truncated: it ends inside its header";
        if (n == Number::NotANumber)
            return "the " + header.name + " file is damaged: its header holds no " + names[i];
    }
    if (header.maxval < 1 || header.maxval > 65535)
        return "the " + header.name + " file is damaged: its maximum value " + std::to_string(header.maxval)
            + " is outside 1..65535";
    // One whitespace character ends the header.
    char c = 0;
    if (!file.getChar(&c))
        return "the " + header.name + " file is truncated: it ends after its header";
    if (!isSpace(c))
        return "the " + header.name + " file is damaged: its maximum value runs on into the samples";
    const std::string size = SizeProblem(header.name.c_str(), header.width, header.height);
    return !size.empty() ? size
                         : BlockProblem(header.name.c_str(), header.width, header.height, header.maxval > 255 ? 16 : 8);
}

} // namespace

std::optional<NetpbmSize> ReadNetpbmSize(const QString& path)
{
    QFile file(path);
    Header header;
    if (!file.open(QIODevice::ReadOnly) || !readHeader(file, header).empty())
        return std::nullopt;
    return NetpbmSize{header.channels == 3 ? "PPM" : "PGM", header.width, header.height, header.channels,
        header.maxval > 255 ? 16 : 8};
}

std::optional<DemoImage> ReadNetpbm(const QString& path, const ProgressFn& progress, std::string& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot be opened: " + file.errorString().toStdString();
        return std::nullopt;
    }
    Header header;
    error = readHeader(file, header);
    if (!error.empty())
        return std::nullopt;
    const int64_t fileBytes = file.size();
    const std::size_t width = std::size_t(header.width);
    const std::size_t samples = width * std::size_t(header.channels); // of a row
    const int64_t stored = header.maxval > 255 ? 2 : 1; // bytes a sample in a binary file
    // The samples' place in a binary file, or the least they take as text (a digit and a separator
    // each): a file too short for them is refused before anything is allocated.
    const int64_t count = header.width * header.height * header.channels;
    const int64_t end = file.pos() + (header.plain ? 2 * count - 1 : count * stored);
    if (fileBytes < end) {
        error = "the " + header.name + " file is truncated: its samples end at byte " + std::to_string(end)
            + (header.plain ? " or later" : "") + ", the file ends after " + std::to_string(fileBytes) + " bytes";
        return std::nullopt;
    }

    DemoImage image;
    image.width = int32_t(header.width);
    image.height = int32_t(header.height);
    image.model = header.channels == 3 ? ColourModel::RGB : ColourModel::Gray;
    image.bits = header.maxval > 255 ? 16 : 8;
    const uint32_t full = image.bits == 16 ? 65535 : 255;
    const uint32_t maxval = uint32_t(header.maxval);
    std::vector<uint8_t> in(header.plain ? 0 : samples * std::size_t(stored));
    std::vector<uint8_t> row(samples * std::size_t(image.bits / 8)); // full scale, big-endian
    for (int32_t y = 0; y < image.height; ++y) {
        if (!GrowPlanes(image, false, y + 1)) {
            error = WhyNoRoom(image);
            return std::nullopt;
        }
        if (!header.plain && file.read(reinterpret_cast<char*>(in.data()), qint64(in.size())) != qint64(in.size())) {
            error = "the " + header.name + " file cannot be read: " + file.errorString().toStdString();
            return std::nullopt;
        }
        for (std::size_t i = 0; i < samples; ++i) {
            int64_t v = 0;
            if (header.plain) {
                const Number n = readNumber(file, v);
                if (n != Number::Read) {
                    error = "the " + header.name + " file is "
                        + (n == Number::End ? "truncated: it ends in row "
                                            : "damaged: something else than a sample in row ")
                        + std::to_string(y + 1) + " of " + std::to_string(image.height);
                    return std::nullopt;
                }
            } else {
                v = stored == 2 ? int64_t(in[2 * i]) << 8 | in[2 * i + 1] : in[i];
            }
            if (v > header.maxval) {
                error = "the " + header.name + " file is damaged: a sample of " + std::to_string(v) + " in row "
                    + std::to_string(y + 1) + " exceeds its maximum value " + std::to_string(header.maxval);
                return std::nullopt;
            }
            // To full scale, rounded to the nearest level.
            const uint32_t s
                = maxval == full ? uint32_t(v) : uint32_t((uint64_t(v) * full * 2 + maxval) / (2 * maxval));
            if (image.bits == 16) {
                row[2 * i] = uint8_t(s >> 8);
                row[2 * i + 1] = uint8_t(s);
            } else {
                row[i] = uint8_t(s);
            }
        }
        PutPixels(image, row.data(), width, std::size_t(y) * width, 1);
        if (progress)
            progress(y + 1, image.height);
    }
    if (!FinishPlanes(image)) {
        error = WhyNoRoom(image);
        return std::nullopt;
    }
    image.format = header.name + (header.plain ? " (plain text)" : "") + ", " + NameOf(image.model) + ", "
        + std::to_string(image.bits) + " bits a sample";
    if (maxval != full)
        image.conversions.push_back("samples of maximum value " + std::to_string(maxval) + " scaled to "
            + std::to_string(image.bits) + " bits (" + std::to_string(full) + ")");
    if (!header.plain && file.pos() < fileBytes)
        image.conversions.push_back("the file goes on after its first image (" + std::to_string(fileBytes - file.pos())
            + " bytes more); the rest is left out");
    return image;
}

} // namespace Vemar::Demo
