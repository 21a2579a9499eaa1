#include "tools/demo/readers/XpmPixels.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vemar::Demo {

namespace {

const char kDamaged[] = "the XPM file is damaged: ";

// The file's strings one after another: the bytes between a double quote and the next.
class XpmStrings
{
public:
    explicit XpmStrings(std::string_view text)
        : text_(text)
    { }

    // False when no whole string is left.
    bool next(std::string_view& string)
    {
        const std::size_t open = text_.find('"', at_);
        const std::size_t close = open == std::string_view::npos ? open : text_.find('"', open + 1);
        if (close == std::string_view::npos)
            return false;
        string = text_.substr(open + 1, close - open - 1);
        at_ = close + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Characters of the file as a message shows them: in double quotes, any byte that is not printable
// ASCII in C's hexadecimal escape.
std::string quoted(std::string_view bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const auto b = uint8_t(c);
        if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", b);
            out += escape;
        }
    }
    return out + "\"";
}

struct Colour
{
    std::string_view characters;
    std::string_view spec; // what follows them in its string
    QByteArray name; // the name Qt's reader looks up: lower case, its words run together
    QByteArray words; // that name as the file gives it, its words one space apart
    bool used = false;
};

// The name a colour string gives for colour displays, else for gray ones, else for monochrome
// ones, as Qt's reader takes it: the words after the key up to the next key. Empty when it gives
// none, which Qt's reader refuses.
void readName(Colour& colour)
{
    static const QList<QByteArray> kKeys = {"c", "g", "g4", "i", "m", "s"};
    const QByteArray spec(colour.spec.data(), int(colour.spec.size()));
    const QList<QByteArray> words = spec.simplified().split(' ');
    int at = -1;
    for (const char* key : {"c", "g", "g4", "m"}) {
        for (int i = 0; i < words.size() && at < 0; ++i)
            if (words[i].toLower() == key)
                at = i;
        if (at >= 0)
            break;
    }
    if (at < 0)
        return;
    for (int i = at + 1; i < words.size() && !kKeys.contains(words[i].toLower()); ++i) {
        colour.name += words[i].toLower();
        colour.words += (colour.words.isEmpty() ? "" : " ") + words[i];
    }
}

// Whether Qt's reader would give black for the name because it is black, not because it does not
// know it: X11's black and gray 0, or a hexadecimal form of zeros, whose digits past a multiple of
// 3 Qt's reader drops as an alpha.
bool namesBlack(QByteArray name)
{
    if (name == "black" || name == "gray0" || name == "grey0")
        return true;
    if (!name.startsWith('#'))
        return false;
    if ((name.size() - 1) % 3 != 0)
        name.truncate((name.size() - 1) / 4 * 3 + 1);
    const int digits = name.size() - 1;
    return (digits == 3 || digits == 6 || digits == 9 || digits == 12) && name.count('0') == digits;
}

// The characters of colour index of the probe's table: width of these 64.
std::string probeCharacters(std::size_t index, int width)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
    std::string characters(std::size_t(width), 'a');
    for (int i = width - 1; i >= 0; --i, index /= 64)
        characters[std::size_t(i)] = kAlphabet[index % 64];
    return characters;
}

// The first of the used colours whose name Qt's reader does not know, or -1; -2 when Qt's reader
// cannot be asked. Asked of Qt's reader itself, over an image of one row, a pixel for each colour.
int unknownColour(const std::vector<Colour>& colours)
{
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < colours.size(); ++i)
        if (colours[i].used)
            asked.push_back(i);
    if (asked.empty())
        return -1;
    int width = 1;
    for (std::size_t n = 64; n < asked.size(); n *= 64)
        ++width;
    const int count = int(asked.size());
    QByteArray probe = "/* XPM */\nstatic char *probe[] = {\n\"" + QByteArray::number(count) + " 1 "
        + QByteArray::number(count) + " " + QByteArray::number(width) + "\",\n";
    QByteArray row;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::string characters = probeCharacters(i, width);
        const std::string_view spec = colours[asked[i]].spec;
        probe += "\"" + QByteArray::fromStdString(characters) + QByteArray(spec.data(), int(spec.size())) + "\",\n";
        row += QByteArray::fromStdString(characters);
    }
    probe += "\"" + row + "\"};\n";
    QBuffer buffer(&probe);
    if (!buffer.open(QIODevice::ReadOnly))
        return -2;
    QImageReader reader(&buffer, "xpm");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.width() != count || image.height() != 1)
        return -2;
    for (int i = 0; i < count; ++i)
        if (image.pixel(i, 0) == qRgb(0, 0, 0) && !namesBlack(colours[asked[std::size_t(i)]].name))
            return int(asked[std::size_t(i)]);
    return -1;
}

} // namespace

std::string XpmPixelsProblem(std::string_view text, const QSize& imageSize)
{
    XpmStrings strings(text);
    std::string_view values;
    int width = 0;
    int height = 0;
    int count = 0;
    int perPixel = 0;
    if (!strings.next(values)
        || std::sscanf(std::string(values).c_str(), "%d %d %d %d", &width, &height, &count, &perPixel) != 4
        || count <= 0 || perPixel <= 0 || QSize(width, height) != imageSize)
        return std::string(kDamaged)
            + "its values string does not give the image's size, colours and characters a pixel";
    const std::size_t characters = std::size_t(perPixel);
    // Grown with the strings that come, not by the count claimed.
    std::vector<Colour> colours;
    std::unordered_map<std::string_view, std::size_t> byCharacters;
    for (std::size_t i = 0; i < std::size_t(count); ++i) {
        std::string_view string;
        if (!strings.next(string))
            return std::string(kDamaged) + "its colour table ends after " + std::to_string(i) + " of its "
                + std::to_string(count) + " colours";
        Colour& colour = colours.emplace_back();
        colour.characters = string.substr(0, characters);
        colour.spec = string.substr(std::min(characters, string.size()));
        readName(colour);
        byCharacters[colour.characters] = i; // a later colour of the same characters takes their pixels
    }
    const std::size_t rowCharacters = std::size_t(width) * characters;
    for (int y = 0; y < height; ++y) {
        std::string_view row;
        if (!strings.next(row))
            return "the XPM file is truncated: it gives " + std::to_string(y) + " of its " + std::to_string(height)
                + " rows";
        if (row.size() < rowCharacters)
            return std::string(kDamaged) + "its row " + std::to_string(y + 1) + " gives "
                + std::to_string(row.size() / characters) + " of the " + std::to_string(width) + " pixels of a row";
        for (int x = 0; x < width; ++x) {
            const std::string_view pixel = row.substr(std::size_t(x) * characters, characters);
            const auto found = byCharacters.find(pixel);
            if (found == byCharacters.end())
                return std::string(kDamaged) + "pixel " + std::to_string(x + 1) + " of its row " + std::to_string(y + 1)
                    + " is " + quoted(pixel) + ", characters its colour table does not give";
            colours[found->second].used = true;
        }
    }
    const int unknown = unknownColour(colours);
    if (unknown == -2)
        return "the XPM file's colours cannot be checked: Qt's reader does not read them on their own";
    if (unknown >= 0) {
        const Colour& colour = colours[std::size_t(unknown)];
        return "the XPM file gives its pixels " + quoted(colour.characters) + " a colour Qt's reader does not know: "
            + quoted(std::string_view(colour.words.constData(), std::size_t(colour.words.size())));
    }
    return {};
}

} // namespace Vemar::Demo
