// Starts a program (Tendril) in a process whose system refuses the calls VEMAR_REFUSE names
// (RefusedCalls.h; empty: none), and whose descriptor table has room for VEMAR_REFUSE_ROOM
// descriptors above those the program inherits, when that is set: VEMAR_REFUSE_PROGRAM is run with
// this launcher's arguments, in its place. Named where a test would name Tendril, it makes every start of Tendril
// one under those refusals.

#include "support/RefusedCalls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int, char** argv)
{
    Vemar::Testing::Refusal refusals[8];
    const char* refuse = std::getenv("VEMAR_REFUSE");
    const int count = Vemar::Testing::ParseRefusals(refuse != nullptr ? refuse : "", refusals, 8);
    const char* program = std::getenv("VEMAR_REFUSE_PROGRAM");
    if (count < 0 || program == nullptr) {
        std::fprintf(stderr, "refusing_launcher: VEMAR_REFUSE is wrong or VEMAR_REFUSE_PROGRAM missing\n");
        return 126;
    }
    if (const char* room = std::getenv("VEMAR_REFUSE_ROOM")) {
        // The limit below which exactly that many numbers are free of what the program inherits
        // (those open here that its start does not close).
        const unsigned long wanted = std::strtoul(room, nullptr, 10);
        rlim_t limit = 0;
        for (unsigned long free = 0; free < wanted; ++limit) {
            const int flags = ::fcntl(int(limit), F_GETFD);
            if (flags < 0 || (flags & FD_CLOEXEC) != 0)
                ++free;
        }
        const rlimit few{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
            std::perror("refusing_launcher: the descriptor limit is refused");
            return 125;
        }
    }
    if (count > 0 && !Vemar::Testing::RefuseCalls(refusals, std::size_t(count))) {
        std::perror("refusing_launcher: the filter of system calls is refused");
        return 125;
    }
    argv[0] = const_cast<char*>(program);
    ::execv(program, argv);
    std::perror("refusing_launcher");
    return 127;
}
