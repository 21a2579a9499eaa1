#include "platform/DynamicModule.h"

#include <atomic>
#include <dlfcn.h>

namespace Vemar::Platform {
namespace {

std::atomic<bool> g_loadBegun{false};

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
    g_loadBegun.store(true);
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

bool moduleLoadBegun()
{
    return g_loadBegun.load();
}

} // namespace Vemar::Platform
