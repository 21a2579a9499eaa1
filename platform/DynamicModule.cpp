#include "platform/DynamicModule.h"

#include "platform/CrashReport.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>

namespace Vemar::Platform {
namespace {

std::atomic<bool> g_loadBegun{false};

// The noted modules: entries are written under the note's lock and published by the count, so a
// reader, who takes no lock, sees only whole entries. An entry never changes once published.
constexpr int kModuleLimit = 512;
constexpr std::size_t kModulePathMax = 512;

struct NotedModule
{
    uintptr_t begin = 0;
    uintptr_t end = 0;
    ModuleOrigin origin = ModuleOrigin::Unknown;
    char path[kModulePathMax] = {};
};

NotedModule g_modules[kModuleLimit];
std::atomic<int> g_moduleCount{0};
std::mutex g_noting;

bool noted(uintptr_t begin, uintptr_t end)
{
    const int count = g_moduleCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (g_modules[i].begin == begin && g_modules[i].end == end)
            return true;
    }
    return false;
}

int noteOne(dl_phdr_info* info, std::size_t /*size*/, void* data)
{
    uintptr_t begin = UINTPTR_MAX;
    uintptr_t end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        begin = start < begin ? start : begin;
        end = start + header.p_memsz > end ? start + header.p_memsz : end;
    }
    const int count = g_moduleCount.load(std::memory_order_relaxed);
    if (begin >= end || count >= kModuleLimit || noted(begin, end))
        return 0;
    NotedModule& module = g_modules[count];
    module.begin = begin;
    module.end = end;
    module.origin = *static_cast<const ModuleOrigin*>(data);
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    std::strncpy(module.path, name, kModulePathMax - 1);
    g_moduleCount.store(count + 1, std::memory_order_release);
    return 0;
}

// Notes the modules the process holds now that are not noted yet, as of origin.
void noteModules(ModuleOrigin origin)
{
    const std::lock_guard<std::mutex> guard(g_noting);
    ::dl_iterate_phdr(noteOne, &origin);
}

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
    // What the program held before its first load is its own; whatever came since, a load brought.
    noteModules(g_loadBegun.load() ? ModuleOrigin::Loaded : ModuleOrigin::Program);
    g_loadBegun.store(true);
    ModuleHandle module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        takeError(error);
    noteModules(ModuleOrigin::Loaded);
    // The module and what it brought along, for naming a crash's frames.
    noteLoadedModules();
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

ModuleAt moduleAt(const void* address)
{
    const auto where = reinterpret_cast<uintptr_t>(address);
    const int count = g_moduleCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (where >= g_modules[i].begin && where < g_modules[i].end)
            return ModuleAt{g_modules[i].origin, g_modules[i].path};
    }
    return ModuleAt{};
}

} // namespace Vemar::Platform
