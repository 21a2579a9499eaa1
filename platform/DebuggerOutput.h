#pragma once

#include <string>

// The debugger's output channel. There is no debugger output stream on this system, so the text
// goes to standard error, where a developer running the program sees it; a standard error nobody
// empties holds it for a bounded time only (StandardError.h).

namespace Vemar::Platform {

// Writes UTF-8 text as it stands (no line end added).
void writeDebuggerOutput(const std::string& text);

} // namespace Vemar::Platform
