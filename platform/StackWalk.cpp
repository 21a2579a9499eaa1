#include "platform/StackWalk.h"

#include "platform/DynamicModule.h"
#include "platform/MemoryMap.h"
#include "platform/SignalSafeLine.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <ucontext.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

// The reporting thread's guard against a fault of its own while it reads (an unreadable address):
// the fault jumps back here instead of ending the process. Only the thread that took the end uses
// it.
sigjmp_buf g_guard;
std::atomic<bool> g_guardArmed{false};

void* g_frames[64];
int g_frameCount = 0;

constexpr std::size_t kSymbolNameMax = 256;
constexpr std::size_t kPathMax = 4096;

// The backtrace's lines and the names it copies are built here, not on the stack the handler runs
// on, which may be a small one of plug-in code's own: only the thread that reports a crash writes a
// backtrace (takeCrash, ProcessEnd.h, lets one thread at a time), and it builds one line at a time.
SignalSafeLine g_line;
char g_symbol[kSymbolNameMax];
char g_mappedPath[kPathMax];

// Reads what lies at address, or says that it cannot be read: a fault there jumps back (the
// handler sees the guard armed). Neither the address checker nor the race checker may look at the
// read, which may go anywhere.
template <typename Value>
__attribute__((no_sanitize("address", "thread", "undefined"))) bool readAt(uintptr_t address, Value* value)
{
    if (sigsetjmp(g_guard, 1) != 0)
        return false;
    g_guardArmed.store(true);
    *value = *reinterpret_cast<const volatile Value*>(address);
    g_guardArmed.store(false);
    return true;
}

// The frames of this thread's stack through the signal's frame into the code that faulted; false
// when the walk itself faulted (a corrupted stack, a jump to where no code is), with the frames it
// had found by then: the walk fills them in as it goes.
bool walkStack()
{
    g_frameCount = 0;
    for (void*& frame : g_frames)
        frame = nullptr;
    if (sigsetjmp(g_guard, 1) != 0) {
        while (g_frameCount < 64 && g_frames[g_frameCount] != nullptr)
            ++g_frameCount;
        return false;
    }
    g_guardArmed.store(true);
    g_frameCount = ::backtrace(g_frames, 64);
    g_guardArmed.store(false);
    return true;
}

// The symbol whose code holds offset, relative to the module's base, with its name copied into
// name; false when none does or its table or name cannot be read (a module unloaded meanwhile).
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) bool findSymbol(
    const ModuleAt& module, uintptr_t offset, char (&name)[kSymbolNameMax], uintptr_t* into)
{
    if (module.symbolCount == 0)
        return false;
    if (sigsetjmp(g_guard, 1) != 0)
        return false;
    g_guardArmed.store(true);
    bool found = false;
    for (std::size_t i = 0; i < module.symbolCount && !found; ++i) {
        const ElfW(Sym)& symbol = static_cast<const ElfW(Sym)*>(module.symbols)[i];
        const int type = ELF64_ST_TYPE(symbol.st_info); // the same bits in either class
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF)
            continue;
        if (offset >= symbol.st_value && offset - symbol.st_value < (symbol.st_size > 0 ? symbol.st_size : 1)) {
            const volatile char* text = module.names + symbol.st_name;
            std::size_t n = 0;
            for (; n < kSymbolNameMax - 1 && text[n] != '\0'; ++n)
                name[n] = text[n];
            name[n] = '\0';
            *into = offset - symbol.st_value;
            found = true;
        }
    }
    g_guardArmed.store(false);
    return found;
}

// One frame as the C library's backtrace writes it: "module(symbol+0x12) [0xaddress]", or
// "module(+0x1234) [0xaddress]" without a symbol, or "[0xaddress]" outside every module.
void writeFrame(int fd, uintptr_t address, WriteTally* tally)
{
    SignalSafeLine& line = g_line;
    line.clear();
    const ModuleAt module = moduleAt(reinterpret_cast<const void*>(address));
    MappingAt mapping;
    if (module.origin != ModuleOrigin::Unknown) {
        line.text(module.file);
        uintptr_t into = 0;
        if (findSymbol(module, address - module.base, g_symbol, &into)) {
            line.text("(");
            line.text(g_symbol);
            line.text("+");
            line.hex(into);
            line.text(") ");
        } else {
            line.text("(+");
            line.hex(address - module.base);
            line.text(") ");
        }
    } else if (mappingAt(address, &mapping, g_mappedPath, sizeof g_mappedPath) && g_mappedPath[0] != '\0') {
        // A module loaded since the last note, or one that took an unloaded one's place: the
        // address's offset in its file, which in the usual layout of a module is its offset from
        // the module's base too.
        line.text(g_mappedPath);
        line.text("(+");
        line.hex(address - mapping.start + mapping.fileOffset);
        line.text(") ");
    }
    line.text("[");
    line.hex(address);
    line.text("]\n");
    writeLine(fd, line, tally);
}

} // namespace

void prepareStackWalk()
{
    void* frames[2];
    ::backtrace(frames, 2);
    noteModules();
}

bool resumeGuardedRead()
{
    if (g_guardArmed.exchange(false))
        ::siglongjmp(g_guard, 1);
    return false;
}

// The unwinder reads the code at each frame's address; at an address that holds none (a call
// through a bad function pointer) it would fault, so the walk then starts where that call returns
// to, which a call leaves on top of the stack: the signal's saved registers point there for the
// walk and are put back afterwards, for whatever handles the fault next.
void writeBacktrace(int fd, void* context, WriteTally* tally)
{
    SignalSafeLine& line = g_line;
    line.clear();
    line.text("backtrace:\n");
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(context);
    uint8_t code = 0;
    const auto pc = uc != nullptr ? static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]) : 0;
    const auto sp = uc != nullptr ? static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]) : 0;
    uintptr_t caller = 0;
    if (uc != nullptr && !readAt(pc, &code) && readAt(sp, &caller) && readAt(caller, &code)) {
        line.text("  no code at ");
        line.hex(pc);
        line.text("; the walk goes on from the return address on the stack\n");
        uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(caller);
        uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp + sizeof(uintptr_t));
    }
    writeLine(fd, line, tally);
    const bool whole = walkStack();
    if (uc != nullptr) {
        uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(pc);
        uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp);
    }
#else
    (void)context;
    writeLine(fd, line, tally);
    const bool whole = walkStack();
#endif
    // The frames are named through the memory map: one that cannot be read leaves them bare.
    MappingAt own;
    if (!mappingAt(reinterpret_cast<uintptr_t>(&writeBacktrace), &own)) {
        const int error = errno;
        line.clear();
        line.text("  (the memory map cannot be read: ");
        line.errorName(error);
        line.text("; the frames are given by address alone)\n");
        writeLine(fd, line, tally);
    }
    for (int i = 0; i < g_frameCount; ++i)
        writeFrame(fd, reinterpret_cast<uintptr_t>(g_frames[i]), tally);
    if (!whole) {
        line.clear();
        line.text("  (the walk through the stack faulted)\n");
        writeLine(fd, line, tally);
    }
}

} // namespace Vemar::Platform
