#pragma once

#include <string>

// A file name or path as the demo prints it. Names are bytes and may hold anything but '/' and
// NUL: a newline would break a message in two, a terminal's escape sequence would act on the
// terminal. A name without control characters is printed as it stands (bytes that are not UTF-8
// included); one with them is put in double quotes, with each control character, quote and
// backslash escaped as in C ("\n", "\t", "\x1b", "\u009b" for a control character of UTF-8).

namespace Vemar::Demo {

std::string PrintableName(const std::string& bytes);

} // namespace Vemar::Demo
