#pragma once

#include <QSize>

#include <string>
#include <string_view>

// Whether every pixel of an XPM file that Qt's reader accepted comes from the file. Qt's reader
// makes up what the file leaves out without a word: the rest of a row that runs short, and a pixel
// whose characters its colour table lacks, take the table's first colour, and a colour name it
// does not know becomes black. The file is walked as Qt's reader walks it, string by string (the
// bytes between two double quotes): the values, the colour table, then a string a row. A colour
// name is asked of Qt's reader itself, whose names (X11's, with their spaces left out, and
// #rgb forms of 3 to 12 digits) are not QColor's. Reading thread only.

namespace Vemar::Demo {

// imageSize: the size of the image Qt's reader gave. Empty when every pixel comes from the file,
// else what is wrong, in words a user can act on.
std::string XpmPixelsProblem(std::string_view text, const QSize& imageSize);

} // namespace Vemar::Demo
