#pragma once

#include <string>

// The plug-in's module, held for as long as the broker may call into it. A module once loaded is
// never unloaded, not even when another load replaces it: its code ran as it loaded (its
// constructors, which may have started threads) and may run until the process ends. Worker thread;
// the main thread reads codeMayRun once the worker has ended.

namespace Vemar::AdobeIFace::Stub {

class PluginModule
{
public:
    // Loads the module at path in place of the one held, which stays in the process; false when it
    // cannot be loaded (nothing is held then).
    bool load(const std::string& path);
    // The held module's export of that name; null when none is held or it has no such export.
    void* symbol(const std::string& name) const;
    // Lets go of the held module, which stays in the process.
    void release() { handle_ = nullptr; }

    bool isLoaded() const { return handle_ != nullptr; }
    // Whether a module was ever loaded: its code may run on threads it started until the process
    // ends.
    bool codeMayRun() const { return codeMayRun_; }

private:
    void* handle_ = nullptr;
    bool codeMayRun_ = false;
};

} // namespace Vemar::AdobeIFace::Stub
