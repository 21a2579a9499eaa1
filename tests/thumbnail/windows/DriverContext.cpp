/*
 * Does the path, module, process, file and bitmap work behind the driver's groups of checks.
 * Command-line paths are made absolute first; the module's path then feeds a single LoadLibraryW,
 * whose handle serves the calls to both exports. The file helpers open and close their handles
 * within one call, so a file can be reopened or deleted as soon as they return. Failures come back
 * as plain values (null, false, an empty container, an error code) for the caller to check, except
 * in CheckBitmap, which reports through Check itself.
 */
#include "DriverContext.h"

#include "DriverChecks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace GlimmetDriver {

// For example, "/tmp/a.dll" becomes "\tmp\a.dll" and then "Z:\tmp\a.dll"; a relative path gets no
// drive here and is completed from the current directory. The cast through unsigned char keeps
// bytes above 127 from being sign-extended.
std::wstring WindowsPath(const char* path)
{
    std::wstring wide;
    for (const char* c = path; *c != '\0'; ++c)
        wide.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    if (!wide.empty() && wide[0] == L'\\')
        wide = L"Z:" + wide;
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed, which is at least MAX_PATH. In that case, or on 0, the path is returned as built so
    // far.
    return length > 0 && length < MAX_PATH ? std::wstring(full) : wide;
}

// The static is set on the first call, so a different context later has no effect. The handle is
// never freed, which keeps the module loaded even after it reports that it may unload.
HMODULE Module(const DriverContext& context)
{
    static HMODULE module = LoadLibraryW(context.modulePath.c_str());
    return module;
}

HRESULT CallDllGetClassObject(const DriverContext& context, REFCLSID clsid, REFIID iid, void** out)
{
    using Entry = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(Module(context), "DllGetClassObject")));
    // A missing export becomes E_UNEXPECTED, which the COM checks never expect, so they fail with
    // a message instead of calling null. In that case out is left untouched.
    return entry ? entry(clsid, iid, out) : E_UNEXPECTED;
}

HRESULT CallDllCanUnloadNow(const DriverContext& context)
{
    using Entry = HRESULT(WINAPI*)();
    const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(Module(context), "DllCanUnloadNow")));
    return entry ? entry() : E_UNEXPECTED;
}

DWORD RunRegsvr32(const std::wstring& arguments)
{
    // CreateProcessW may write into its command line, so it needs a modifiable string and not a
    // literal.
    std::wstring command = L"regsvr32.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return static_cast<DWORD>(-1);
    WaitForSingleObject(process.hProcess, 60000);
    // A process still running after 60 seconds yields STILL_ACTIVE (259), so a hang does not look
    // like exit code 0.
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The caller owns the returned reference; the stream frees its memory on the last Release. Null
// means that it could not be created.
IStream* MemoryStream(const VemarTest::Bytes& bytes)
{
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        return nullptr;
    ULONG written = 0;
    if (!bytes.empty())
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero{};
    // Writing moved the position to the end, where a reader would find nothing.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Replaces an existing file; a partial write counts as failure.
bool WriteFileBytes(const std::wstring& path, const VemarTest::Bytes& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// A missing file, a failed read and a file of 64 MiB (1 << 26) or more all give an empty result,
// just as an empty file does.
VemarTest::Bytes ReadFileBytes(const std::wstring& path)
{
    VemarTest::Bytes bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart < (1 << 26)) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        if (!bytes.empty() && !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
            bytes.clear();
    }
    CloseHandle(file);
    return bytes;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do {
        // Subfolders are not entered; this test also drops "." and "..".
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            files.push_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

// Lines end at '\n' and '\r' is dropped, so "a\r\nb\n" gives "a" and "b". Text after the last '\n'
// is not returned. Without a log the list is empty.
std::vector<std::string> TakeColourLog(const DriverContext& context)
{
    std::vector<std::string> lines;
    const VemarTest::Bytes bytes = ReadFileBytes(context.colourLog);
    std::string line;
    for (std::uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (b != '\r') {
            line.push_back(static_cast<char>(b));
        }
    }
    DeleteFileW(context.colourLog.c_str());
    return lines;
}

bool CheckBitmap(HBITMAP bitmap, std::int32_t width, std::int32_t height, const VemarTest::Bytes& expected,
    const std::string& name)
{
    // GetObjectW fills a whole DIBSECTION only for a DIB section; for other bitmaps it returns a
    // smaller size.
    DIBSECTION section{};
    if (!Check(GetObjectW(bitmap, sizeof section, &section) == sizeof section, name + " is a DIB section"))
        return false;
    bool ok = Check(section.dsBm.bmWidth == width && section.dsBm.bmHeight == height,
        name + " has its size",
        "got " + std::to_string(section.dsBm.bmWidth) + " x " + std::to_string(section.dsBm.bmHeight) + ", expected "
            + std::to_string(width) + " x " + std::to_string(height));
    // The row order is told by the pixels (the fixtures differ from row to row); GetObject reports the
    // height's sign differently between systems.
    ok = Check(section.dsBm.bmBitsPixel == 32 && std::abs(section.dsBmih.biHeight) == height
                && section.dsBmih.biCompression == BI_RGB && section.dsBmih.biPlanes == 1,
             name + " is 32-bit RGB",
             "biHeight " + std::to_string(section.dsBmih.biHeight) + ", " + std::to_string(section.dsBm.bmBitsPixel)
                 + " bits, compression " + std::to_string(section.dsBmih.biCompression) + ", planes "
                 + std::to_string(section.dsBmih.biPlanes))
        && ok;
    // Pixels are compared only once size and format hold, since expected may otherwise reach past
    // the bitmap's memory. It must hold at most width * height * 4 bytes.
    if (!ok || expected.empty())
        return ok;
    // Rows of 32-bit pixels have no padding, so the buffer compares as one run. At width 10, byte
    // 45 is in row 1, pixel 1.
    const auto* pixels = static_cast<const std::uint8_t*>(section.dsBm.bmBits);
    // The size itself stands for "no difference found".
    std::size_t first = expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (pixels[i] != expected[i]) {
            first = i;
            break;
        }
    }
    return Check(first == expected.size(), name + " has its pixels",
        first < expected.size() ? "byte " + std::to_string(first) + " is " + std::to_string(pixels[first]) + ", expected "
                + std::to_string(expected[first])
                                : std::string());
}

} // namespace GlimmetDriver
