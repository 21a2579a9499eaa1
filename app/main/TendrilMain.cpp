#include "app/ProgramMain.h"
#include "platform/TerminationCleanup.h"
#include "datastorage/tiles/SwapFile.h"
#include "platform/CrashReport.h"

int main(int argc, char** argv)
{
    // The image store's start-up comes before the main function's work, whatever the arguments:
    // swap files that crashed runs left behind go, and this process's own is created now rather
    // than on the first eviction. It is removed again at exit, by the crash handler when the process
    // ends on a fatal signal, and by the termination handler on SIGTERM, SIGINT or SIGHUP (its path
    // is prepared here: neither handler may look it up).
    if (Vemar::DataStorage::SwapFileInit())
        Vemar::Platform::removeFileOnCrash(Vemar::DataStorage::SwapFile::instance()->path());
    Vemar::Platform::installTerminationCleanup();
    return Vemar::program_main(argc, argv);
}
