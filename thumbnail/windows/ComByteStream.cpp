/*
 * Adapts a COM IStream to the document reader's interface, turning HRESULTs into true or false.
 * The constructor takes a reference and the destructor gives it back, so the caller may release
 * its own in between; the pointer must not be null.
 */
#include "thumbnail/windows/ComByteStream.h"

#include <algorithm>

namespace Vemar::Glimmet::Windows {

ComByteStream::ComByteStream(IStream* stream)
    : stream_(stream)
{
    stream_->AddRef();
}

ComByteStream::~ComByteStream()
{
    stream_->Release();
}

bool ComByteStream::size(std::uint64_t& bytes)
{
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    STATSTG stat{};
    if (FAILED(stream_->Stat(&stat, STATFLAG_NONAME)))
        return false;
    bytes = stat.cbSize.QuadPart;
    return true;
}

bool ComByteStream::position(std::uint64_t& offset)
{
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    if (FAILED(stream_->Seek(zero, STREAM_SEEK_CUR, &at)))
        return false;
    offset = at.QuadPart;
    return true;
}

bool ComByteStream::seek(std::uint64_t offset)
{
    // IStream takes a signed move, so a larger offset would turn negative.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SUCCEEDED(stream_->Seek(to, STREAM_SEEK_SET, nullptr));
}

bool ComByteStream::read(void* destination, std::size_t count, std::size_t& delivered)
{
    delivered = 0;
    auto* out = static_cast<unsigned char*>(destination);
    while (delivered < count) {
        // IStream counts in 32 bits.
        const ULONG ask = static_cast<ULONG>(std::min<std::size_t>(count - delivered, 0x40000000u));
        ULONG got = 0;
        const HRESULT result = stream_->Read(out + delivered, ask, &got);
        if (result != S_OK && result != S_FALSE)
            return false;
        // S_FALSE may come with some bytes, so they are counted before a short read ends the loop
        // as the end of data.
        delivered += std::min<std::size_t>(got, ask);
        if (got < ask)
            break;
    }
    return true;
}

} // namespace Vemar::Glimmet::Windows
