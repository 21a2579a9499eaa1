#pragma once

#include <string>

// The folder for temporary files (the swap file lives there). It comes from TMPDIR, else "/tmp",
// so tests can point it at a folder of their own.

namespace Vemar::Platform {

// The temporary folder without a trailing separator.
std::string tempFolder();

} // namespace Vemar::Platform
