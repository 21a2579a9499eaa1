#include "app/LogMessageHandler.h"

#include "app/AppIdentity.h"
#include "app/LogFlags.h"
#include "app/SystemFolders.h"
#include "platform/CriticalLine.h"
#include "platform/DebuggerOutput.h"
#include "platform/DescriptorReserve.h"

#include <QDateTime>
#include <cstddef>
#include <cstdlib>

namespace Vemar {
namespace {

int effectiveType(int type, const QString& text)
{
    return text.startsWith(QLatin1String("QObject::connect")) ? QtFatalMsg : type;
}

} // namespace

QString LogLineFor(int type, const QString& text)
{
    QString line;
    switch (effectiveType(type, text)) {
    case QtDebugMsg:
    case QtWarningMsg:
        return QString();
    case QtCriticalMsg:
        if ((LogFlags::get() & LogFlags::kCritical) == 0)
            return QString();
        line = QStringLiteral(" C: ") + text;
        break;
    case QtFatalMsg:
        line = QStringLiteral(" F: ") + text;
        break;
    default:
        line = QStringLiteral("U[%1] :").arg(static_cast<unsigned>(effectiveType(type, text))) + text;
        break;
    }
    if (!line.endsWith(QLatin1Char('\n')))
        line += QLatin1Char('\n');
    line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return line;
}

void LogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const QString line = LogLineFor(type, text);
    if (!line.isEmpty()) {
        QString version = ApplicationVersion();
        version.remove(QLatin1String("version "));
        const QString lead = ApplicationName() + QLatin1Char(' ') + version + QLatin1Char(' ')
            + QDateTime::currentDateTime().toString(Qt::ISODate);
        QString entry = lead + line;
        // The log is a Windows-style text file: CR LF on every system.
        entry.replace(QLatin1String("\n"), QLatin1String("\r\n"));
        // What failed for want of a descriptor says only what it could not do: the cause goes in
        // front of the first line written after an open of the process's found the table full.
        if (Platform::fullTableToTell())
            entry.prepend(
                lead + QStringLiteral(" C: ") + QLatin1String(Platform::kFullTableLine) + QStringLiteral("\r\n"));
        // The line goes out in one write, as the crash handler writes its own, through the log held
        // for the run; a link planted at the log's name is not followed.
        const QByteArray bytes = entry.toLocal8Bit();
        Platform::appendToLog(
            LogFilePath().toLocal8Bit().constData(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        Platform::writeDebuggerOutput(line.toUtf8().toStdString());
    }
    if (effectiveType(type, text) == QtFatalMsg)
        std::abort();
}

} // namespace Vemar
