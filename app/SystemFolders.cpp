#include "app/SystemFolders.h"

#include "app/AppIdentity.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace Vemar {
namespace {

QString firstLocation(QStandardPaths::StandardLocation kind)
{
    const QStringList locations = QStandardPaths::standardLocations(kind);
    return locations.isEmpty() ? QString() : locations.first();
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
    return QString::fromLocal8Bit(Platform::commonDocumentsFolder().c_str());
}

QString CommonAppDataFolder()
{
    return QString::fromLocal8Bit(Platform::commonAppDataFolder().c_str());
}

QString AppDataFolder()
{
    return QString::fromLocal8Bit(Platform::appDataFolder().c_str());
}

QString LocalAppDataFolder()
{
    return QString::fromLocal8Bit(Platform::localAppDataFolder().c_str());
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
