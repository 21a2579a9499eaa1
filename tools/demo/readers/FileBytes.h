#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <string>

// A file's bytes for a reader that walks them itself: mapped when the system maps the file, read
// whole otherwise; they stay valid while the object lives. Used on the reading thread only.

namespace Vemar::Demo {

class FileBytes
{
public:
    // Empty, and why in error, when the file cannot be opened or read.
    FileBytes(const QString& path, std::string& error)
        : file_(path)
    {
        if (!file_.open(QIODevice::ReadOnly)) {
            error = "cannot be opened: " + file_.errorString().toStdString();
            return;
        }
        size_ = file_.size();
        data_ = size_ > 0 ? reinterpret_cast<const uint8_t*>(file_.map(0, size_)) : nullptr;
        if (data_ == nullptr && size_ > 0) {
            copy_ = file_.readAll();
            data_ = reinterpret_cast<const uint8_t*>(copy_.constData());
            if (copy_.size() != size_) {
                error = "cannot be read: " + file_.errorString().toStdString();
                data_ = nullptr;
                size_ = 0;
            }
        }
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }

private:
    QFile file_;
    QByteArray copy_;
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
};

} // namespace Vemar::Demo
