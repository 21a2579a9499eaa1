#pragma once

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// The file a reader hands to a C decoder (libpng, libjpeg): opened by the path's bytes and closed
// when the handle goes, however the reading ends. Used on the reading thread only.

namespace Vemar::Demo {

using OpenedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file at path, open for reading; null, and why in error, when it cannot be opened.
inline OpenedFile OpenForReading(const QString& path, std::string& error)
{
    OpenedFile file(std::fopen(QFile::encodeName(path).constData(), "rb"), &std::fclose);
    if (file == nullptr)
        error = std::string("cannot be opened: ") + std::strerror(errno);
    return file;
}

} // namespace Vemar::Demo
