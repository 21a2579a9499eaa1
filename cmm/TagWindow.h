#pragma once

#include <QIODevice>

// One tag's bytes as its reader sees them: a device over a profile's device, with the profile
// device's positions, whose data ends where the tag does. A reader so meets the tag's end as the
// end of its data, and a tag shorter than its kind fails rather than taking the rest of its values
// from the bytes after it. The bytes are taken where they lie when the profile's device holds them
// in memory (a buffer, a profile file's held bytes), and read from it otherwise. Open from its
// making to its end, so that aiming it at the next tag costs a look at where that tag's bytes lie:
// a profile may name a hundred thousand tags. One thread.

namespace Vemar::CMM {

class cProfileFile;

class cTagWindow : public QIODevice
{
public:
    explicit cTagWindow(QIODevice& profile);
    cTagWindow(const cTagWindow&) = delete;
    cTagWindow& operator=(const cTagWindow&) = delete;

    // Sets the window over the profile device's bytes [start, end), positioned at start; false
    // when the position cannot be taken.
    bool Aim(qint64 start, qint64 end);

    // The next n bytes where they lie in memory, and the position moved past them; null, the
    // position unchanged, when they are not in memory or not all within the tag.
    const char* TakeInPlace(qint64 n);

    qint64 size() const override { return end_; }
    bool isSequential() const override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& profile_;
    // The profile device's bytes when they all lie in memory (a buffer), and how many; else the
    // profile file whose held bytes a tag may lie in, or neither.
    const char* memory_ = nullptr;
    qint64 memorySize_ = 0;
    const cProfileFile* file_ = nullptr;
    qint64 start_ = 0;
    qint64 end_ = 0;
    const char* bytes_ = nullptr; // the tag's bytes in memory, or null
};

} // namespace Vemar::CMM
