#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <string>

// Whether a file that one of Qt's lenient readers accepted holds all of its image data. The GIF
// and XBM readers hand over whatever they decoded before the data ran out, the missing rest
// blank, without a word (an XBM's array may even be closed short of the bytes its size needs); the other readers the demo uses fail on a damaged or short file
// themselves, and a BMP file is checked before Qt reads it (BmpReader). Empty when the file is
// whole, else what is wrong with it, in words a user can act on.

namespace Vemar::Demo {

// format: Qt's name of the reader that read the file ("gif", "xbm"), imageSize: the size of the
// image it gave; any other reader's file counts as whole.
std::string IncompleteImage(const QString& path, const QByteArray& format, const QSize& imageSize);

} // namespace Vemar::Demo
