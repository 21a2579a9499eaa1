#pragma once

#include <sys/wait.h>
#include <unistd.h>

// A check made in a forked child, for what changes the process for good (its limits, its
// descriptor table) or may end it.

namespace Vemar::Testing {

// Runs check in a forked child; true when it returned true.
template <typename Check> bool inChild(Check check)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(check() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace Vemar::Testing
