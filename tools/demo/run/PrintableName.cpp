#include "tools/demo/run/PrintableName.h"

#include <cstdio>

namespace Vemar::Demo {

namespace {

// The length of a UTF-8 sequence that starts with lead; 0 for a byte that starts none.
std::size_t lengthAfter(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// The length of the UTF-8 sequence at text[i], 0 when none is whole there.
std::size_t sequenceAt(const std::string& text, std::size_t i)
{
    const std::size_t length = lengthAfter(static_cast<unsigned char>(text[i]));
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = i + 1; k < i + length; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// The escape for the control character (or stray byte of one) at text[i] of the given sequence
// length; empty for anything else.
std::string escapeAt(const std::string& text, std::size_t i, std::size_t length)
{
    const auto c = static_cast<unsigned char>(text[i]);
    char code[8] = {};
    if (length == 1 && c < 0x20) {
        const char* named[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
        if (c >= 7 && c <= 13)
            return named[c - 7];
        std::snprintf(code, sizeof code, "\\x%02x", c);
    } else if (length == 1 && c == 0x7F) {
        std::snprintf(code, sizeof code, "\\x7f");
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
    } else if (length == 0 && c >= 0x80 && c < 0xA0) {
        // Not UTF-8: a terminal of an 8-bit encoding takes it for a control character.
        std::snprintf(code, sizeof code, "\\x%02x", c);
    }
    return code;
}

} // namespace

std::string PrintableName(const std::string& bytes)
{
    std::string quoted = "\"";
    bool escaped = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequenceAt(bytes, i);
        const std::string escape = escapeAt(bytes, i, length);
        escaped = escaped || !escape.empty();
        if (!escape.empty())
            quoted += escape;
        else if (bytes[i] == '"' || bytes[i] == '\\')
            quoted += std::string("\\") + bytes[i];
        else
            quoted.append(bytes, i, length == 0 ? 1 : length);
        i += length == 0 ? 1 : length;
    }
    return escaped ? quoted + "\"" : bytes;
}

} // namespace Vemar::Demo
