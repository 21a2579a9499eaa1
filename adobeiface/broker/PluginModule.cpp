#include "adobeiface/broker/PluginModule.h"

#include "platform/DynamicModule.h"

namespace Vemar::AdobeIFace::Stub {

PluginModule::~PluginModule()
{
    unload();
}

bool PluginModule::load(const std::string& path)
{
    unload();
    handle_ = Platform::loadModule(path);
    return handle_ != nullptr;
}

void* PluginModule::symbol(const std::string& name) const
{
    return handle_ != nullptr ? Platform::findModuleSymbol(handle_, name) : nullptr;
}

void PluginModule::unload()
{
    if (handle_ != nullptr) {
        Platform::unloadModule(handle_);
        handle_ = nullptr;
    }
}

} // namespace Vemar::AdobeIFace::Stub
