#pragma once

#include <QByteArray>
#include <QCryptographicHash>

// The digest a profile's ID is made of: the MD5 of the profile's bytes in order, with its flags
// (bytes 44-47), its rendering intent (64-67) and its ID (84-99) taken as zeros, which the ID so
// leaves free to change. Fed in pieces from the profile's first byte on. One thread.

namespace Vemar::CMM {

class cProfileIdDigest
{
public:
    // The next n bytes of the profile.
    void Add(const char* bytes, qint64 n);
    // The 16 bytes of the digest of what was added.
    QByteArray Result() const { return md5_.result(); }

private:
    QCryptographicHash md5_{QCryptographicHash::Md5};
    qint64 at_ = 0; // the profile position of the next byte added
};

} // namespace Vemar::CMM
