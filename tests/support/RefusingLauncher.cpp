// Starts a program (Tendril) in a process whose system refuses the calls VEMAR_REFUSE names
// (RefusedCalls.h): VEMAR_REFUSE_PROGRAM is run with this launcher's arguments, in its place.
// Named where a test would name Tendril, it makes every start of Tendril one under those refusals.

#include "support/RefusedCalls.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int, char** argv)
{
    Vemar::Testing::Refusal refusals[8];
    const int count = Vemar::Testing::ParseRefusals(std::getenv("VEMAR_REFUSE"), refusals, 8);
    const char* program = std::getenv("VEMAR_REFUSE_PROGRAM");
    if (count < 0 || program == nullptr) {
        std::fprintf(stderr, "refusing_launcher: VEMAR_REFUSE or VEMAR_REFUSE_PROGRAM is missing or wrong\n");
        return 126;
    }
    if (!Vemar::Testing::RefuseCalls(refusals, std::size_t(count))) {
        std::perror("refusing_launcher: the filter of system calls is refused");
        return 125;
    }
    argv[0] = const_cast<char*>(program);
    ::execv(program, argv);
    std::perror("refusing_launcher");
    return 127;
}
