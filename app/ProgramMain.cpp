#include "app/ProgramMain.h"

#include "adobeiface/broker/StubBroker.h"
#include "app/CrashGuard.h"
#include "app/LogMessageHandler.h"
#include "app/ResourceBundle.h"
#include "app/StubThread.h"
#include "datastorage/tiles/TileMemoryBudget.h"
#include "platform/ChildProcess.h"
#include "platform/CriticalLine.h"
#include "platform/DescriptorReserve.h"
#include "platform/EndRemovals.h"
#include "platform/FileLock.h"
#include "platform/ProcessEnd.h"
#include "platform/ProcessTable.h"
#include "platform/RunningClock.h"

#include <QApplication>
#include <QCommonStyle>
#include <QDebug>
#include <QDesktopWidget>
#include <QWidget>
#include <cstring>
#include <stdexcept>

namespace Vemar {
namespace {

// How long, in 1 ms steps, the end of a finished worker thread is waited for; it takes far less.
constexpr int kThreadEndPolls = 5000;

// The descriptors a run opens from its start on, with room to spare: the swap file and Qt's runtime
// folder with its lock (main's), what the crash guard and the log hold for the ends, Qt's start (its
// platform plug-in and what that opens), the exchange's mapping and two semaphores, the plug-in's
// module while it loads, and the few that Qt and the C library open and close on the way.
constexpr int kRunDescriptors = 19;
static_assert(kRunDescriptors <= Platform::kStartingRoomCounted, "the room is counted that far");

// Whether the descriptor table had room for a run when the process started (main measured it before
// it opened anything), asked before the run opens anything more; when it had not, says so, in the
// log where it can still be opened and on standard error, and the conversation does not begin:
// every open on the way would fail, and the run with it, at a place that could not tell why (a crash
// of the exchange's open, Qt's start that finds no platform).
bool roomForARun()
{
    const int room = Platform::startingDescriptorRoom();
    if (room >= kRunDescriptors)
        return true;
    PrepareCriticalLines();
    Platform::SignalSafeLine line;
    line.text("The process's descriptor table has room for ");
    line.dec(room);
    line.text(" more descriptors, and a run needs ");
    line.dec(kRunDescriptors);
    line.text(": the conversation ends before it begins");
    Platform::announceCritical(line);
    return false;
}

// Without a display the plug-in's windows and ours go to the offscreen platform instead of
// ending the process.
void chooseOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Whether the worker thread is gone while its work was not done: a thread that ends by the system
// call alone runs nothing of its own end. The thread is looked for first, so that a work done just
// before a normal end is seen.
bool workerVanished()
{
    const int64_t worker = StubThread::lastKernelThreadId();
    return worker != 0 && !Platform::isOwnThreadRunning(worker) && !StubThread::workDone();
}

// One look of the main thread's while the worker runs, after serving its events: ends the process
// when plug-in code ended the worker by the system call; false once the run must end without
// waiting for the worker (Tessaly gone, or the run's close overdue).
bool runGoesOn(const AdobeIFace::Stub::BrokerScope& brokerScope)
{
    using namespace AdobeIFace::Stub;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (workerVanished()) {
        // Plug-in code ended the worker thread by the system call itself: nothing of Qt's
        // or ours saw it go, and whatever it held (Qt's state, the heap's) stays as it was, so
        // the line is written without either. Nothing is destroyed, as after a plug-in's end
        // of the process.
        static_assert(kExitPluginEnded == 5, "the line names the code");
        Platform::beginProcessEnd();
        Platform::removeRegisteredFileAndFolder();
        Platform::announceCritical(
            "StubBroker: the worker thread ended inside plug-in code without returning; exit code 5");
        Platform::exitProcessNow(kExitPluginEnded);
    }
    const StubBroker& broker = brokerScope.broker();
    if (broker.hostKnown()) {
        // Watched through the handle the handshake took: a table plug-in code filled since
        // cannot make a live Tessaly look gone, nor another process with its id a dead one
        // look alive. The look that finds it gone says so, unless a wait of the exchange said it.
        const int64_t host = broker.hostProcessId();
        if (host != 0 && !broker.hostAlive())
            return false;
    }
    // A plug-in thread that stays inside a callback holds the run's close, and so the worker.
    return !RunCloseHeldByPluginCode();
}

} // namespace

int program_main(int argc, char** argv)
{
    using namespace AdobeIFace::Stub;
    if (argc != 2)
        return -1;
    if (!roomForARun())
        return 0;
    // Before any plug-in code runs: the bounds on the run's close count the time the process could
    // run on it, so that a stop of the process is no time they wait for.
    const int runningUncounted = Platform::startRunningClock();
    CrashGuard guard;

    chooseOffscreenWithoutDisplay();
    QApplication application(argc, argv);
    application.setStyle(new QCommonStyle);
    QApplication::desktop();
    QWidget widget(nullptr, Qt::Window);
    const auto window = static_cast<uintptr_t>(widget.winId());

    qInstallMessageHandler(LogMessageHandler);
    RegisterResources();
    // The swap file and the runtime folder are made by now; where the system gives no locks they are
    // held without one, said once.
    if (const int refusal = Platform::fileLocksRefused())
        qCritical("File locks are refused here (%s): the swap file and the runtime folder are held without one, "
                  "and a start-up purge leaves what it cannot lock",
            std::strerror(refusal));
    if (runningUncounted != 0)
        qCritical("Tendril: the time the process could run cannot be counted (no thread for it: %s); the bound on "
                  "the run's close counts a stop of the process as time\n",
            std::strerror(runningUncounted));

    // Tiles past the room this process has go to the swap file rather than have the kernel kill it
    // for memory; decided before the document's tiles come, and logged where the room bounds it.
    const DataStorage::TileMemoryBudget tiles
        = DataStorage::applyTileMemoryBudget(DataStorage::kFilterProcessTileShare);
    if (tiles.bounded)
        qInfo().noquote() << QString::fromStdString(tiles.text);

    // Qt removes the options it knows; an argument it took leaves no mapping name.
    if (argc < 2)
        throw std::runtime_error("Error opening file mapping object");
    // The thread object outlives the broker: the broker goes first when the scope ends.
    StubThread thread;
    BrokerScope brokerScope(argv[1], window);
    thread.start(QThread::InheritPriority);
    QThread::msleep(10);

    while (!thread.wait(100)) {
        if (!runGoesOn(brokerScope))
            break;
    }

    thread.quit();
    if (!thread.wait(250)) {
        thread.exit(0);
        // The worker is still inside the plug-in and may still use the broker: nothing it uses
        // may be destroyed, so the process ends here (a crash being reported, or a plug-in's own
        // end, takes precedence). Only the swap file's name goes (the worker keeps the open file),
        // and Qt's runtime folder when it is Tendril's own, so that nothing stale waits for the
        // next start-up.
        Platform::beginProcessEnd();
        Platform::removeRegisteredFileAndFolder();
        Platform::exitProcessNow(kExitWorkerStillBusy);
    }
    // The worker has finished its work but may still be running its own end; the process must
    // not end under it (its last per-thread memory would look lost to a leak check at exit). What
    // its work left in the broker is read from here on.
    for (int i = 0; i < kThreadEndPolls
         && (!StubThread::workDone() || Platform::isOwnThreadRunning(StubThread::lastKernelThreadId()));
         ++i)
        QThread::msleep(1);
    const int code = brokerScope.broker().ranOutOfMemory() ? kExitOutOfMemory : 0;
    if (brokerScope.broker().pluginCodeMayRun()) {
        // Threads the plug-in started may still run its code and call back: nothing they could
        // reach is destroyed and no exit handler runs under them, and the crash guard stays in
        // force to the end (a crash being reported then ends the process, as a crash). The swap
        // file and Qt's runtime folder go as the destructors would have removed them.
        Platform::beginProcessEnd();
        Platform::removeRegisteredFileAndFolder();
        Platform::checkLeaksNow();
        Platform::exitProcessNow(code);
    }
    // Leaving the scope destroys the broker, the thread object, the widget and the application
    // object, in this order, and then removes the crash guard.
    return code;
}

} // namespace Vemar
