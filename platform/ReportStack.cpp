#include "platform/ReportStack.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

// The report's worst case, measured by filling this stack with a pattern and finding how deep the
// crashes of the crash tests wrote into it (every section of the dump type 0x1104, the critical line
// to the log and standard error): 28.2 KiB in a release build (-O2), 26 KiB in the build with the
// address checker (-O0); with the runtime folder's removal walked here, 16 folders deep, for want
// of a child to walk it (which otherwise walks on its copy of this stack, as deep), 28.7 and
// 36.3 KiB. Most of it is the fixed buffers the report and the critical line are built in (a line
// of SignalSafeLine.h takes 4.6 KiB). The stack takes seven times that; what the report does not
// touch costs no memory. The handler's own steps before it changes stacks take 1.9 KiB of the
// thread's stack (4.5 KiB with the address checker), the system's frame of the signal included.
constexpr std::size_t kReportStackSize = 256 * 1024;

// The stack's lowest byte (a page below it is left unmapped, so that an overflow faults rather
// than writes into whatever lies there); null while none is mapped.
std::atomic<char*> g_stack{nullptr};

#if defined(__x86_64__)
// Calls step(data) with the stack pointer at top and comes back on the caller's stack. The frame
// pointer holds the caller's stack pointer meanwhile, and the unwind table says so, so a backtrace
// taken on the new stack goes on into the caller's frames: the handler's, the signal's, and the
// code that faulted.
extern "C" void vemarCallOnStack(void* top, void (*step)(void*), void* data);
asm(R"(
    .pushsection .text
    .p2align 4
    .local vemarCallOnStack
    .type vemarCallOnStack, @function
vemarCallOnStack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdi, %rsp
    movq %rdx, %rdi
    callq *%rsi
    movq %rbp, %rsp
    .cfi_def_cfa_register %rsp
    popq %rbp
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size vemarCallOnStack, .-vemarCallOnStack
    .popsection
)");

struct OnReportStack
{
    void (*step)(void*);
    void* data;
    char* stack;
    bool ran;
};

// On the report's stack: made the thread's alternate signal stack first (which the system allows
// only while the thread is not on the one it replaces: it is not, by now), then the step.
void runThere(void* data)
{
    auto& on = *static_cast<OnReportStack*>(data);
    stack_t own;
    own.ss_sp = on.stack;
    own.ss_size = kReportStackSize;
    own.ss_flags = 0;
    if (::sigaltstack(&own, nullptr) != 0)
        return;
    on.step(on.data);
    on.ran = true;
}
#endif

} // namespace

void prepareReportStack()
{
    if (g_stack.load() != nullptr)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, page + kReportStackSize, PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    ::mprotect(mapped, page, PROT_NONE);
    char* expected = nullptr;
    if (!g_stack.compare_exchange_strong(expected, static_cast<char*>(mapped) + page))
        ::munmap(mapped, page + kReportStackSize);
}

void runOnReportStack(void (*step)(void*), void* data)
{
#if defined(__x86_64__)
    char* const stack = g_stack.load();
    stack_t previous;
    if (stack != nullptr && ::sigaltstack(nullptr, &previous) == 0) {
        OnReportStack on{step, data, stack, false};
        // The top, aligned as a call expects it (the call pushes its return address below).
        vemarCallOnStack(stack + kReportStackSize, runThere, &on);
        // Back on the handler's stack, which is no longer the registered one, so it may be again.
        ::sigaltstack(&previous, nullptr);
        if (on.ran)
            return;
    }
#endif
    step(data);
}

} // namespace Vemar::Platform
