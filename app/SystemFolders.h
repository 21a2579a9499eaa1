#pragma once

#include <QString>

// The system folders the log file and the crash report live in, and the application's data
// folders. Every lookup gives an empty string when the system cannot supply the folder.

namespace Vemar {

// VEMAR_COMMON_DOCUMENTS, else the user's Documents folder (see README).
QString CommonDocumentsFolder();
QString CommonAppDataFolder();
QString AppDataFolder();
QString LocalAppDataFolder();
QString UserDisplayName();
// AppDataFolder (LocalAppDataFolder) + "/VEMAR/Tendril", created with its parents when missing.
QString ApplicationDataFolder();
QString ApplicationLocalDataFolder();
QString DesktopFolder();
QString DocumentsFolder();
QString PicturesFolder();
QString AppLocalDataFolder();

// The log file and the crash report below CommonDocumentsFolder (their folder is not created).
QString LogFilePath();
QString CrashReportPath();

} // namespace Vemar
