#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <string>

// Whether a file that one of Qt's lenient readers accepted holds all of its image data. The GIF,
// XBM, XPM and PBM readers hand over an image whose missing or spoiled parts they made up without
// a word: a GIF's or an XBM's rows past where the data end blank (an XBM's array may even be
// closed short of the bytes its size needs), an XPM's pixels of colours it does not give
// (XpmPixels), a plain PBM's pixels of other numbers than 0 and 1.
// The other readers the demo uses fail on a damaged or short file themselves, and a BMP file is
// checked before Qt reads it (BmpReader). Empty when the file is whole, else what is wrong with
// it, in words a user can act on.

namespace Vemar::Demo {

// format: Qt's name of the reader that read the file ("gif", "xbm", "xpm", "pbm"), imageSize: the
// size of the image it gave; any other reader's file counts as whole.
std::string IncompleteImage(const QString& path, const QByteArray& format, const QSize& imageSize);

} // namespace Vemar::Demo
