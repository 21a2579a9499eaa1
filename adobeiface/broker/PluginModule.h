#pragma once

#include <string>

// The plug-in's module, held for as long as the broker may call into it: the owner unloads it when
// it is replaced, unloaded or destroyed, so no path forgets a loaded module.

namespace Vemar::AdobeIFace::Stub {

class PluginModule
{
public:
    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // Unloads what is held, then loads the module at path; false when it cannot be loaded.
    bool load(const std::string& path);
    // The module's export of that name; null when none is loaded or it has no such export.
    void* symbol(const std::string& name) const;
    void unload();

    bool isLoaded() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

} // namespace Vemar::AdobeIFace::Stub
