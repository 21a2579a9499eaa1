#pragma once

// What the Windows test driver's groups of checks share: the paths it was given, the module's
// entry points and small COM helpers.

#include "thumbnail/VemarWriter.h"

#include <objbase.h>
#include <windows.h>

#include <string>
#include <vector>

namespace GlimmetDriver {

struct DriverContext
{
    std::wstring modulePath; // full Windows path of Glimmet_64.dll
    std::wstring corpusFolder; // the reader's fixture documents
    std::wstring workFolder; // scratch files of this run
    std::wstring colourLog; // the stand-in colour system's record of calls
};

// A Unix path (as ctest passes it) as wine's Z: drive path, made absolute.
std::wstring WindowsPath(const char* path);

// The module as loaded in this process (COM loads the same one), and its exports.
HMODULE Module(const DriverContext& context);
HRESULT CallDllGetClassObject(const DriverContext& context, REFCLSID clsid, REFIID iid, void** out);
HRESULT CallDllCanUnloadNow(const DriverContext& context);

// Runs regsvr32 with the arguments; the exit code, or -1 when it cannot be started.
DWORD RunRegsvr32(const std::wstring& arguments);

// A memory stream holding the bytes, positioned at 0.
IStream* MemoryStream(const VemarTest::Bytes& bytes);
bool WriteFileBytes(const std::wstring& path, const VemarTest::Bytes& bytes);
VemarTest::Bytes ReadFileBytes(const std::wstring& path);
std::vector<std::wstring> FilesIn(const std::wstring& folder);

// The stand-in colour system's lines since the last call (the log is emptied).
std::vector<std::string> TakeColourLog(const DriverContext& context);

// Checks that the handle is a top-down 32-bit DIB section of the size; compares its pixels when
// expected is not empty.
bool CheckBitmap(HBITMAP bitmap, std::int32_t width, std::int32_t height, const VemarTest::Bytes& expected,
    const std::string& name);

void RunRegistrationChecks(const DriverContext& context);
void RunComChecks(const DriverContext& context);
void RunThumbnailChecks(const DriverContext& context);

// Releases a COM reference at the end of a scope.
template <typename T> class Ref
{
public:
    Ref() = default;
    explicit Ref(T* object)
        : object_(object)
    { }
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    void reset()
    {
        if (object_ != nullptr)
            object_->Release();
        object_ = nullptr;
    }
    T** out()
    {
        reset();
        return &object_;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

} // namespace GlimmetDriver
