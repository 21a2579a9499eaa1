#include "adobeiface/broker/PluginModule.h"

#include "platform/DynamicModule.h"

namespace Vemar::AdobeIFace::Stub {

bool PluginModule::load(const std::string& path)
{
    handle_ = Platform::loadModule(path);
    codeMayRun_ = codeMayRun_ || handle_ != nullptr;
    return handle_ != nullptr;
}

void* PluginModule::symbol(const std::string& name) const
{
    return handle_ != nullptr ? Platform::findModuleSymbol(handle_, name) : nullptr;
}

} // namespace Vemar::AdobeIFace::Stub
