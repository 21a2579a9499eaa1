#pragma once

#include <string>

// The user's details from the account database (the system folders come from Qt's standard
// paths, see app/SystemFolders.h).

namespace Vemar::Platform {

// The user's full name from the account database, else the login name; at most 255 bytes; empty
// when the account cannot be read.
std::string userDisplayName();

} // namespace Vemar::Platform
