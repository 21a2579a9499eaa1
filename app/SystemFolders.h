#pragma once

#include <QString>

// The system folders the log file and the crash report live in, and the application's data
// folders, all found through Qt's standard paths (which read the desktop's own folder settings).
// Every lookup gives an empty string when the system cannot supply the folder.

namespace Vemar {

// VEMAR_COMMON_DOCUMENTS when set and not empty, else the user's Documents folder (see README);
// neither created nor checked.
QString CommonDocumentsFolder();
// The first shared data folder (on Linux the first of XDG_DATA_DIRS, /usr/local/share by default).
QString CommonAppDataFolder();
// The user's configuration and data folders (XDG_CONFIG_HOME or ~/.config, XDG_DATA_HOME or
// ~/.local/share), created when missing.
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
