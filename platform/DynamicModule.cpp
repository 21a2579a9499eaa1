#include "platform/DynamicModule.h"

#include <dlfcn.h>

namespace Vemar::Platform {
namespace {

// Takes the pending reason, if any, and lets the system release its record: the first query
// formats the text, the second one frees what the first kept.
void takeError(std::string* error)
{
    const char* text = ::dlerror();
    if (error != nullptr)
        *error = text != nullptr ? text : "";
    ::dlerror();
}

} // namespace

ModuleHandle loadModule(const std::string& path, std::string* error)
{
    if (path.empty()) {
        if (error != nullptr)
            *error = "empty module path";
        return nullptr;
    }
    ModuleHandle module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        takeError(error);
    return module;
}

void* findModuleSymbol(ModuleHandle module, const std::string& name, std::string* error)
{
    if (module == nullptr) {
        if (error != nullptr)
            *error = "no module";
        return nullptr;
    }
    takeError(nullptr);
    void* symbol = ::dlsym(module, name.c_str());
    if (symbol == nullptr)
        takeError(error);
    return symbol;
}

void unloadModule(ModuleHandle module)
{
    if (module != nullptr && ::dlclose(module) != 0)
        takeError(nullptr);
}

} // namespace Vemar::Platform
