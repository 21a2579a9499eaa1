#include "app/ProgramMain.h"
#include "datastorage/tiles/SwapFile.h"
#include "platform/DescriptorReserve.h"
#include "platform/EndRemovals.h"
#include "platform/LockedFolder.h"
#include "platform/StandardDescriptors.h"
#include "platform/TempFolder.h"
#include "platform/TerminationCleanup.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace {

const char* const RuntimePrefix = "Vemar-runtime-";

// Qt's platform start-up asks for a runtime folder, and where the session names none it makes
// runtime-<user> in the temporary folder and leaves it there. Tendril names one of its own instead,
// which goes with the process; those of processes that were killed go at the next start-up.
std::unique_ptr<Vemar::Platform::LockedFolder> provideQtRuntimeFolder()
{
    const std::string temp = Vemar::Platform::tempFolder();
    Vemar::Platform::removeUnlockedFolders(temp, RuntimePrefix);
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    auto folder = std::make_unique<Vemar::Platform::LockedFolder>(temp, RuntimePrefix);
    if (folder->path().empty())
        return nullptr;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder->path()));
    Vemar::Platform::removeFolderOnCrash(folder->path());
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: a standard descriptor Tendril was started without must not
    // become the swap file, whose tiles everything printed would then overwrite.
    Vemar::Platform::openStandardDescriptors();
    // The room the run has in the descriptor table, measured before the start opens anything of its
    // own (program_main judges it).
    Vemar::Platform::startingDescriptorRoom();
    std::unique_ptr<Vemar::Platform::LockedFolder> runtimeFolder;
    {
        // Nothing before main uses the image store, so the swap file is made here, and the
        // termination signals wait until their handler can remove it: one that came between would
        // leave it behind. The signals then get exactly the mask Tendril was started with.
        const Vemar::Platform::TerminationSignalsHeld held;
        // The image store's start-up comes before the main function's work, whatever the
        // arguments: swap files that crashed runs left behind go, and this process's own is
        // created now rather than on the first eviction. It is removed again at exit, by the crash
        // handler when the process ends on a fatal signal, and by the termination handler on
        // SIGTERM, SIGINT or SIGHUP (its path is prepared here: neither handler may look it up).
        if (Vemar::DataStorage::SwapFileInit())
            Vemar::Platform::removeFileOnCrash(Vemar::DataStorage::SwapFile::instance()->path());
        runtimeFolder = provideQtRuntimeFolder();
        Vemar::Platform::installTerminationCleanup();
    }
    return Vemar::program_main(argc, argv);
}
