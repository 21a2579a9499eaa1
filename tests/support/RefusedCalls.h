#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>

// A process whose system refuses the kernel features Tendril can do without, as a sandbox whose
// list of calls predates them or an older kernel does: from the call on, it and every program it
// starts are answered with the refusal's error when they ask for one. For a forked child of a test,
// before it runs or starts what is tried, or for the launcher that starts Tendril so
// (RefusingLauncher.cpp).

namespace Vemar::Testing {

enum class Refused
{
    ProcessHandles, // pidfd_open
    NamelessFiles, // an open with O_TMPFILE
    FileLocks, // flock
};

struct Refusal
{
    Refused call;
    int error;
};

// False when the system refuses the filter (errno says why). Allocates nothing.
inline bool RefuseCalls(const Refusal* refusals, std::size_t count)
{
    constexpr std::size_t kMax = 64;
    struct sock_filter filter[kMax];
    std::size_t n = 0;
    const auto add = [&](sock_filter instruction) {
        if (n < kMax)
            filter[n++] = instruction;
    };
    const auto refuse
        = [&](int error) { add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA))); };
    // The call's number; for an open, whether its flags (argument flagsArgument) ask for O_TMPFILE.
    const auto refuseCall = [&](long number, int error) {
        add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(number), 0, 1));
        refuse(error);
    };
    const auto refuseTmpOpen = [&](long number, int flagsArgument, int error) {
        add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(number), 0, 3));
        add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, unsigned(offsetof(struct seccomp_data, args) + 8 * flagsArgument)));
        add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unsigned(O_TMPFILE & ~O_DIRECTORY), 0, 1));
        refuse(error);
    };
    for (std::size_t i = 0; i < count; ++i) {
        switch (refusals[i].call) {
        case Refused::ProcessHandles:
#ifdef SYS_pidfd_open
            refuseCall(SYS_pidfd_open, refusals[i].error);
#endif
            break;
        case Refused::NamelessFiles:
            refuseTmpOpen(SYS_openat, 2, refusals[i].error);
            refuseTmpOpen(SYS_open, 1, refusals[i].error);
            break;
        case Refused::FileLocks:
            refuseCall(SYS_flock, refusals[i].error);
            break;
        }
    }
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog program = {static_cast<unsigned short>(n), filter};
    return n < kMax && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

inline bool RefuseCalls(std::initializer_list<Refusal> refusals)
{
    return RefuseCalls(refusals.begin(), refusals.size());
}

// The refusals written as the launcher reads them: "pidfd=EPERM,tmpfile=EOPNOTSUPP,flock=ENOLCK".
inline std::string RefusalsText(std::initializer_list<Refusal> refusals)
{
    std::string text;
    for (const Refusal& r : refusals) {
        if (!text.empty())
            text += ',';
        text += r.call == Refused::ProcessHandles ? "pidfd=" : r.call == Refused::NamelessFiles ? "tmpfile=" : "flock=";
        text += std::to_string(r.error);
    }
    return text;
}

// Reads that text back into refusals (at most capacity of them); how many, or -1 for a text it
// does not know.
inline int ParseRefusals(const char* text, Refusal* refusals, int capacity)
{
    int count = 0;
    while (text != nullptr && *text != '\0' && count < capacity) {
        Refused call;
        if (std::strncmp(text, "pidfd=", 6) == 0)
            call = Refused::ProcessHandles;
        else if (std::strncmp(text, "tmpfile=", 8) == 0)
            call = Refused::NamelessFiles;
        else if (std::strncmp(text, "flock=", 6) == 0)
            call = Refused::FileLocks;
        else
            return -1;
        char* end = nullptr;
        const long error = std::strtol(std::strchr(text, '=') + 1, &end, 10);
        if (error <= 0 || (*end != '\0' && *end != ','))
            return -1;
        refusals[count++] = {call, int(error)};
        text = *end == ',' ? end + 1 : end;
    }
    return count;
}

} // namespace Vemar::Testing
