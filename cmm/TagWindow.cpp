#include "cmm/TagWindow.h"

#include "cmm/ProfileFile.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>

namespace Vemar::CMM {

cTagWindow::cTagWindow(QIODevice& profile)
    : profile_(profile)
{
    if (auto* buffer = qobject_cast<QBuffer*>(&profile_)) {
        memory_ = buffer->data().constData();
        memorySize_ = buffer->data().size();
    } else {
        file_ = dynamic_cast<const cProfileFile*>(&profile_);
    }
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool cTagWindow::Aim(qint64 start, qint64 end)
{
    start_ = start;
    end_ = std::max(start, end);
    bytes_ = nullptr;
    if (memory_) {
        if (start_ >= 0 && end_ <= memorySize_)
            bytes_ = memory_ + start_;
    } else if (file_) {
        bytes_ = file_->HeldAt(start_, end_ - start_);
    }
    return start_ >= 0 && isOpen() && seek(start_);
}

const char* cTagWindow::TakeInPlace(qint64 n)
{
    const qint64 at = pos();
    if (!bytes_ || at < start_ || n < 0 || n > end_ - at || !seek(at + n))
        return nullptr;
    return bytes_ + (at - start_);
}

qint64 cTagWindow::readData(char* data, qint64 maxSize)
{
    const qint64 at = pos();
    if (at < start_)
        return -1;
    const qint64 n = std::min(maxSize, end_ - at);
    if (n <= 0)
        return 0;
    if (bytes_) {
        std::memcpy(data, bytes_ + (at - start_), size_t(n));
        return n;
    }
    if (!profile_.seek(at))
        return -1;
    return profile_.read(data, n);
}

} // namespace Vemar::CMM
