#pragma once

#include <string>

// The colour profile file of the monitor that shows the primary screen. Linux desktops publish a
// monitor profile, when at all, as bytes on the display (not as a file), and tests run without a
// display, so this layer answers "none" here; the colour bridge then falls back to sRGB.

namespace Vemar::Platform {

// The profile file's path, or empty when the monitor has none this layer can name.
std::string primaryMonitorProfilePath();

} // namespace Vemar::Platform
