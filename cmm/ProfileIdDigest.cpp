#include "cmm/ProfileIdDigest.h"

#include <algorithm>

namespace Vemar::CMM {

namespace {

// The fields the digest takes as zeros: [start, end).
constexpr qint64 ZeroedFields[3][2] = {{44, 48}, {64, 68}, {84, 100}};

} // namespace

void cProfileIdDigest::Add(const char* bytes, qint64 n)
{
    static const char zeros[16] = {};
    qint64 done = 0;
    for (const auto& field : ZeroedFields) {
        const qint64 from = std::clamp(field[0] - at_, done, n);
        const qint64 to = std::clamp(field[1] - at_, done, n);
        if (from >= to)
            continue;
        md5_.addData(bytes + done, int(from - done));
        md5_.addData(zeros, int(to - from));
        done = to;
    }
    // In pieces of at most 1 GiB: the hash takes an int count.
    while (done < n) {
        const qint64 piece = std::min<qint64>(n - done, qint64(1) << 30);
        md5_.addData(bytes + done, int(piece));
        done += piece;
    }
    at_ += n;
}

} // namespace Vemar::CMM
