#include "platform/DynamicModule.h"

#include "platform/MemoryMap.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

std::atomic<bool> g_loadBegun{false};

// The noted modules: entries are written under the note's lock and published by the count, so a
// reader, who takes no lock, sees only whole entries. An entry never changes once published but for
// its mark as gone (its module unloaded since), after which a later module may take its range. A
// module that plug-in code unloads between two notes stays unmarked: so a reader checks an entry
// against the file mapped at the address (its device and inode as the memory map showed them at the
// module's start when it was noted) first.
constexpr int kModuleLimit = 512;
constexpr std::size_t kModulePathMax = 512;

struct NotedModule
{
    uintptr_t begin = 0; // the lowest and highest address its segments take
    uintptr_t end = 0;
    uintptr_t base = 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    std::size_t symbolCount = 0;
    ModuleOrigin origin = ModuleOrigin::Unknown;
    bool fileKnown = false; // false for a module with no file of its own (the kernel's vDSO)
    dev_t device = 0;
    ino_t inode = 0;
    std::atomic<bool> gone{false};
    char path[kModulePathMax] = {};
};

NotedModule g_modules[kModuleLimit];
std::atomic<int> g_moduleCount{0};
std::mutex g_noting;
char g_programFile[kModulePathMax] = {}; // written once, at the first note, before any entry

// One note: the origin of what it finds new, and which entries it found still there.
struct Noting
{
    ModuleOrigin origin = ModuleOrigin::Unknown;
    bool seen[kModuleLimit] = {};
};

// An address the dynamic section gives: relocated in memory by the loader, except in a section the
// loader leaves as linked (the kernel's vDSO), where it is relative to the base.
uintptr_t dynamicAddress(uintptr_t value, uintptr_t base)
{
    return value < base ? value + base : value;
}

// The number of dynamic symbols: the classic hash table says it; the GNU one only through its last
// chain.
std::size_t countSymbols(const uint32_t* hash, const uint32_t* gnuHash)
{
    if (hash != nullptr)
        return hash[1];
    if (gnuHash == nullptr)
        return 0;
    const uint32_t bucketCount = gnuHash[0];
    const uint32_t firstHashed = gnuHash[1];
    const uint32_t bloomWords = gnuHash[2];
    const auto* buckets
        = reinterpret_cast<const uint32_t*>(reinterpret_cast<const ElfW(Addr)*>(gnuHash + 4) + bloomWords);
    const uint32_t* chains = buckets + bucketCount;
    uint32_t last = 0;
    for (uint32_t i = 0; i < bucketCount; ++i)
        last = buckets[i] > last ? buckets[i] : last;
    if (last < firstHashed)
        return firstHashed;
    while ((chains[last - firstHashed] & 1u) == 0)
        ++last;
    return last + 1;
}

void readSymbols(NotedModule& module, const ElfW(Dyn)* dynamic)
{
    const uint32_t* hash = nullptr;
    const uint32_t* gnuHash = nullptr;
    for (const ElfW(Dyn)* entry = dynamic; entry != nullptr && entry->d_tag != DT_NULL; ++entry) {
        const uintptr_t address = dynamicAddress(entry->d_un.d_ptr, module.base);
        if (entry->d_tag == DT_SYMTAB)
            module.symbols = reinterpret_cast<const ElfW(Sym)*>(address);
        else if (entry->d_tag == DT_STRTAB)
            module.names = reinterpret_cast<const char*>(address);
        else if (entry->d_tag == DT_HASH)
            hash = reinterpret_cast<const uint32_t*>(address);
        else if (entry->d_tag == DT_GNU_HASH)
            gnuHash = reinterpret_cast<const uint32_t*>(address);
    }
    if (module.symbols != nullptr && module.names != nullptr)
        module.symbolCount = countSymbols(hash, gnuHash);
}

int noteOne(dl_phdr_info* info, std::size_t /*size*/, void* data)
{
    auto& noting = *static_cast<Noting*>(data);
    uintptr_t begin = UINTPTR_MAX;
    uintptr_t end = 0;
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
        if (header.p_type != PT_LOAD)
            continue;
        begin = start < begin ? start : begin;
        end = start + header.p_memsz > end ? start + header.p_memsz : end;
    }
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const int count = g_moduleCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        const NotedModule& module = g_modules[i];
        if (module.begin == begin && module.end == end && !module.gone.load()
            && std::strncmp(module.path, name, kModulePathMax - 1) == 0) {
            noting.seen[i] = true;
            return 0;
        }
    }
    if (begin >= end || count >= kModuleLimit)
        return 0;
    NotedModule& module = g_modules[count];
    module.begin = begin;
    module.end = end;
    module.base = info->dlpi_addr;
    module.origin = noting.origin;
    readSymbols(module, dynamic);
    std::strncpy(module.path, name, kModulePathMax - 1);
    // The file as the map shows it, which is what the check compares with: stat may say otherwise
    // (btrfs gives it a subvolume's device, the map the file system's), and by now the path may name
    // another file or none.
    MappingAt mapping;
    module.fileKnown = mappingAt(begin, &mapping) && mapping.inode != 0;
    module.device = module.fileKnown ? makedev(mapping.deviceMajor, mapping.deviceMinor) : 0;
    module.inode = module.fileKnown ? mapping.inode : 0;
    noting.seen[count] = true;
    g_moduleCount.store(count + 1, std::memory_order_release);
    return 0;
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
    noteModules();
    g_loadBegun.store(true);
    ModuleHandle module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        takeError(error);
    noteModules();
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

void noteModules()
{
    const std::lock_guard<std::mutex> guard(g_noting);
    if (g_programFile[0] == '\0') {
        const ssize_t n = ::readlink("/proc/self/exe", g_programFile, sizeof g_programFile - 1);
        g_programFile[n > 0 ? n : 0] = '\0';
    }
    // What the program held before its first load is its own; whatever came since, a load brought.
    Noting noting;
    noting.origin = g_loadBegun.load() ? ModuleOrigin::Loaded : ModuleOrigin::Program;
    ::dl_iterate_phdr(noteOne, &noting);
    const int count = g_moduleCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (!noting.seen[i])
            g_modules[i].gone.store(true);
    }
}

ModuleAt moduleAt(const void* address)
{
    const auto where = reinterpret_cast<uintptr_t>(address);
    // The newest first: a module that took a gone one's range is noted before that one is marked.
    for (int i = g_moduleCount.load(std::memory_order_acquire) - 1; i >= 0; --i) {
        const NotedModule& module = g_modules[i];
        if (where < module.begin || where >= module.end || module.gone.load())
            continue;
        // What lies there now must be the module's file (or, for one without a file, no file):
        // another module may have taken the place of one unloaded since the last note.
        MappingAt mapping;
        if (!mappingAt(where, &mapping))
            return ModuleAt{};
        if (module.fileKnown ? !mapsFile(mapping, module.device, module.inode) : mapping.inode != 0)
            return ModuleAt{};
        return ModuleAt{module.origin, module.path, module.path[0] != '\0' ? module.path : g_programFile, module.base,
            module.symbols, module.names, module.symbolCount};
    }
    return ModuleAt{};
}

} // namespace Vemar::Platform
