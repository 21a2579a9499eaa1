// Starts a program (Tendril) in a process whose system refuses the calls VEMAR_REFUSE names
// (RefusedCalls.h; empty: none), and whose descriptor table holds VEMAR_REFUSE_DESCRIPTORS
// descriptors at most when that is set: VEMAR_REFUSE_PROGRAM is run with this launcher's
// arguments, in its place. Named where a test would name Tendril, it makes every start of Tendril
// one under those refusals.

#include "support/RefusedCalls.h"

#include <cstdio>
#include <cstdlib>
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
    if (const char* limit = std::getenv("VEMAR_REFUSE_DESCRIPTORS")) {
        const rlimit few{rlim_t(std::strtoul(limit, nullptr, 10)), rlim_t(std::strtoul(limit, nullptr, 10))};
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
