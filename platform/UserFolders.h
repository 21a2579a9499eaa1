#pragma once

#include <string>

// The system folders and user details the application services ask for. Every lookup gives an
// empty string when the system cannot supply the value.

namespace Vemar::Platform {

// The folder shared by all users' documents, standing in for Windows' Common Documents: the
// environment variable VEMAR_COMMON_DOCUMENTS when it is set and not empty, else the user's
// Documents folder (XDG_DOCUMENTS_DIR from the user's dirs file, else $HOME/Documents). The folder
// is neither created nor checked.
std::string commonDocumentsFolder();
// The folder shared by all users' application data: VEMAR_COMMON_APPDATA, else "/var/lib".
std::string commonAppDataFolder();
// The user's roaming and local application-data folders (XDG_CONFIG_HOME or ~/.config, and
// XDG_DATA_HOME or ~/.local/share); created when missing, as the Windows shell does.
std::string appDataFolder();
std::string localAppDataFolder();
// The user's full name from the account database, else the login name.
std::string userDisplayName();

} // namespace Vemar::Platform
