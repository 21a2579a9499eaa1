// A program that plug-in code starts, for the tests of what such programs see of signals: one line
// on standard output, "mask <hex> handler <ran|did not run>": the signals blocked when it started
// (bit n - 1 for signal n), and whether a SIGCONT handler of its own ran when it sent itself
// SIGCONT. With SIGCONT unblocked the signal is handled before the kill returns (the program has
// one thread); blocked, it stays pending and the handler never runs.

#include <csignal>
#include <cstdint>
#include <cstdio>

#include <unistd.h>

namespace {

volatile sig_atomic_t g_ran = 0;

void onContinued(int)
{
    g_ran = 1;
}

} // namespace

int main()
{
    sigset_t started;
    sigprocmask(SIG_BLOCK, nullptr, &started);
    uint64_t mask = 0;
    for (int signal = 1; signal <= 64; ++signal)
        if (sigismember(&started, signal) == 1)
            mask |= uint64_t(1) << (signal - 1);
    struct sigaction handler = {};
    handler.sa_handler = onContinued;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGCONT, &handler, nullptr);
    kill(getpid(), SIGCONT);
    std::printf("mask %016llx handler %s\n", static_cast<unsigned long long>(mask), g_ran ? "ran" : "did not run");
    return 0;
}
