#pragma once

#include <QByteArray>

#include <string>

// What a file's first bytes say it is, for the formats the demo reads itself or that Qt may lack a
// reader for here.

namespace Vemar::Demo {

enum class Sniffed
{
    Png,
    Jpeg,
    Netpbm, // PGM or PPM, binary (P5, P6) or plain text (P2, P3)
    Bmp,
    Other, // left to Qt's readers to recognise
};

Sniffed SniffImage(const QByteArray& head);

// The name of a well-known image format that head starts like and Qt cannot read in this
// installation ("TIFF", "WebP", ...), or empty.
std::string UnreadableFormat(const QByteArray& head);

} // namespace Vemar::Demo
