#include "app/CrashGuard.h"

#include "app/AppIdentity.h"
#include "app/SystemFolders.h"
#include "platform/CrashHandler.h"
#include "platform/CrashReport.h"
#include "platform/CriticalLine.h"

#include <QSettings>
#include <QtGlobal>

namespace Vemar {

unsigned DumpType()
{
    // Our report writer always includes thread information, as a dump library of version 6.1 or
    // later would.
    unsigned type = 0x1104;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, CompanyName());
    const QVariant value = settings.value(QStringLiteral("DumpType"));
    if (value.isValid()) {
        bool ok = false;
        const QString text = value.toString().trimmed();
        const qulonglong number = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? text.mid(2).toULongLong(&ok, 16)
            : text.toULongLong(&ok, 10);
        if (ok && number <= 0xFFFFFFFFull)
            type = static_cast<unsigned>(number);
    }
    return type;
}

namespace {

// Program name, blank, version: the start of a log line.
std::string logPrefix()
{
    QString version = ApplicationVersion();
    version.remove(QLatin1String("version "));
    return (ApplicationName() + QLatin1Char(' ') + version).toLocal8Bit().toStdString();
}

} // namespace

void PrepareCriticalLines()
{
    Platform::prepareCriticalLines(LogFilePath().toLocal8Bit().toStdString(), logPrefix());
}

CrashGuard::CrashGuard()
{
    Platform::CrashReportSetup setup;
    setup.reportPath = CrashReportPath().toLocal8Bit().toStdString();
    setup.logPath = LogFilePath().toLocal8Bit().toStdString();
    setup.logPrefix = logPrefix();
    setup.banner = (QStringLiteral("*** ") + ApplicationName() + QLatin1Char(' ') + ApplicationVersion()
        + QStringLiteral(" ***"))
                       .toLocal8Bit()
                       .left(256)
                       .toStdString();
    setup.supportAddress = SupportAddress().toLocal8Bit().toStdString();
    setup.dumpType = DumpType();
    Platform::prepareCrashReport(setup);
    Platform::installThreadCrashStack();
    if (!Platform::installCrashHandlers())
        qCritical("Old unhandled exception handler lost!");
}

CrashGuard::~CrashGuard()
{
    if (!keptForTheProcess_) {
        Platform::disarmCrashReport();
        Platform::restoreCrashHandlers();
    }
    Platform::removeThreadCrashStack();
}

} // namespace Vemar
