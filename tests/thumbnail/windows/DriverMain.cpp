// The Windows test driver of the thumbnail extension, run under wine64 by ctest:
//   GlimmetWineDriver MODULE CORPUS WORK
// registers Glimmet_64.dll with regsvr32, creates its objects through COM, takes thumbnails of test
// documents and of the reader's fixture and damaged documents, and prints one PASS or FAIL line per
// check. The colour system it runs against is the stand-in (tests/thumbnail/windows/standin).

#include "DriverChecks.h"
#include "DriverContext.h"

#include <cstdio>

using namespace GlimmetDriver;

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: GlimmetWineDriver MODULE CORPUS WORK\n");
        return 2;
    }
    DriverContext context;
    context.modulePath = WindowsPath(argv[1]);
    context.corpusFolder = WindowsPath(argv[2]);
    context.workFolder = WindowsPath(argv[3]);
    context.colourLog = context.workFolder + L"\\colour.log";
    CreateDirectoryW(context.workFolder.c_str(), nullptr);
    SetEnvironmentVariableW(L"VEMAR_COLOUR_LOG", context.colourLog.c_str());
    DeleteFileW(context.colourLog.c_str());

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Check(false, "COM starts");
        return 1;
    }
    RunRegistrationChecks(context);
    const std::wstring quoted = L"\"" + context.modulePath + L"\"";
    Check(RunRegsvr32(L"/s " + quoted) == 0, "regsvr32 registers the module for the COM checks");
    RunComChecks(context);
    RunThumbnailChecks(context);
    Check(RunRegsvr32(L"/u /s " + quoted) == 0, "regsvr32 unregisters the module at the end");
    CoUninitialize();

    std::printf("%d failure(s)\n", FailureCount());
    return FailureCount() == 0 ? 0 : 1;
}
