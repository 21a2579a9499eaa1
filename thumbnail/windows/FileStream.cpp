/*
 * Maps the reading half of IStream onto Win32 file calls, turning a failed call into an HRESULT
 * from the thread's last error. The file pointer of the handle is the only position kept, so Read
 * continues where the previous Read or Seek left it. The object starts with one reference that
 * belongs to its creator, and Release deletes it at zero.
 */
#include "thumbnail/windows/FileStream.h"

#include "thumbnail/windows/ComResult.h"
#include "thumbnail/windows/Guids.h"

namespace Vemar::Glimmet::Windows {

FileStream::FileStream(HANDLE file)
    : file_(file)
{ }

FileStream::~FileStream()
{
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
}

HRESULT FileStream::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_Unknown) || IsEqualIID(iid, IID_Stream) || IsEqualIID(iid, IID_SequentialStream)) {
        *out = static_cast<IStream*>(this);
        // A pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    // The interface rules want null here, whatever the caller passed in.
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG FileStream::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG FileStream::Release()
{
    // The count is kept in a local because the object may be gone by the return, and a member
    // could no longer be read.
    const LONG count = InterlockedDecrement(&references_);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT FileStream::Read(void* buffer, ULONG count, ULONG* read)
{
    DWORD delivered = 0;
    // Without an OVERLAPPED structure the handle must be a synchronous one. At the end of the file
    // ReadFile succeeds with 0 bytes, so this returns S_OK and callers must look at the count.
    if (!ReadFile(file_, buffer, count, &delivered, nullptr))
        return LastErrorResult();
    if (read != nullptr)
        *read = delivered;
    return S_OK;
}

HRESULT FileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    DWORD method = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
        method = FILE_BEGIN;
        break;
    case STREAM_SEEK_CUR:
        method = FILE_CURRENT;
        break;
    case STREAM_SEEK_END:
        method = FILE_END;
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    LARGE_INTEGER moved{};
    // Moving beyond the end succeeds, while a target before the start of the file fails.
    if (!SetFilePointerEx(file_, move, &moved, method))
        return LastErrorResult();
    if (position != nullptr)
        position->QuadPart = static_cast<ULONGLONG>(moved.QuadPart);
    return S_OK;
}

HRESULT FileStream::Stat(STATSTG* stat, DWORD)
{
    if (stat == nullptr)
        return STG_E_INVALIDPOINTER;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size))
        return LastErrorResult();
    // The other members keep what the caller put there, so the caller should clear the structure
    // first.
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
    return S_OK;
}

HRESULT FileStream::Write(const void*, ULONG, ULONG*)
{
    return E_NOTIMPL;
}
HRESULT FileStream::SetSize(ULARGE_INTEGER)
{
    return E_NOTIMPL;
}
HRESULT FileStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}
HRESULT FileStream::Commit(DWORD)
{
    return E_NOTIMPL;
}
HRESULT FileStream::Revert()
{
    return E_NOTIMPL;
}
HRESULT FileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}
HRESULT FileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}
HRESULT FileStream::Clone(IStream**)
{
    return E_NOTIMPL;
}

} // namespace Vemar::Glimmet::Windows
