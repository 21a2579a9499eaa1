#include "platform/DynamicModule.h"

#include <dlfcn.h>

namespace Vemar::Platform {

ModuleHandle loadModule(const std::string& path)
{
    if (path.empty())
        return nullptr;
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findModuleSymbol(ModuleHandle module, const std::string& name)
{
    if (module == nullptr)
        return nullptr;
    ::dlerror();
    return ::dlsym(module, name.c_str());
}

void unloadModule(ModuleHandle module)
{
    if (module != nullptr)
        ::dlclose(module);
}

std::string lastModuleError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : std::string();
}

} // namespace Vemar::Platform
