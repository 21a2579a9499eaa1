#include "app/SystemFolders.h"

#include "app/AppIdentity.h"
#include "platform/UserAccount.h"

#include <QDir>
#include <QStandardPaths>

namespace Vemar {
namespace {

QString firstLocation(QStandardPaths::StandardLocation kind)
{
    const QStringList locations = QStandardPaths::standardLocations(kind);
    return locations.isEmpty() ? QString() : locations.first();
}

// The user's own folder of that kind, created when missing, as the Windows shell does.
QString createdLocation(QStandardPaths::StandardLocation kind)
{
    const QString path = QStandardPaths::writableLocation(kind);
    if (!path.isEmpty() && !QDir(path).exists())
        QDir().mkpath(path);
    return path;
}

QString applicationFolderBelow(const QString& base)
{
    const QString path = base + QStringLiteral("/") + CompanyName() + QStringLiteral("/") + ApplicationName();
    if (!QDir(path).exists())
        QDir().mkpath(path);
    return path;
}

} // namespace

QString CommonDocumentsFolder()
{
    const QString chosen = qEnvironmentVariable("VEMAR_COMMON_DOCUMENTS");
    if (!chosen.isEmpty())
        return chosen;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString CommonAppDataFolder()
{
    // The first entry is the user's own; the shared ones follow.
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    return locations.size() > 1 ? locations.at(1) : QString();
}

QString AppDataFolder()
{
    return createdLocation(QStandardPaths::GenericConfigLocation);
}

QString LocalAppDataFolder()
{
    return createdLocation(QStandardPaths::GenericDataLocation);
}

QString UserDisplayName()
{
    return QString::fromLocal8Bit(Platform::userDisplayName().c_str());
}

QString ApplicationDataFolder()
{
    return applicationFolderBelow(AppDataFolder());
}

QString ApplicationLocalDataFolder()
{
    return applicationFolderBelow(LocalAppDataFolder());
}

QString DesktopFolder()
{
    return firstLocation(QStandardPaths::DesktopLocation);
}

QString DocumentsFolder()
{
    return firstLocation(QStandardPaths::DocumentsLocation);
}

QString PicturesFolder()
{
    return firstLocation(QStandardPaths::PicturesLocation);
}

QString AppLocalDataFolder()
{
    return firstLocation(QStandardPaths::AppLocalDataLocation);
}

QString LogFilePath()
{
    return CommonDocumentsFolder() + QStringLiteral("/VEMAR/VEMAR.log");
}

QString CrashReportPath()
{
    return CommonDocumentsFolder() + QStringLiteral("/VEMAR/crash.dmp");
}

} // namespace Vemar
