// A stand-in for Tendril that only writes to its standard error, as fast as it can, then fails:
//   demo_writing_tendril THREADS BYTES ENDS WRITTEN ...
// "the first line", then BYTES (a multiple of 64 KiB) from THREADS threads, each writing one
// 64 KiB buffer of 128-byte lines again and again, then "the last line", and exit code 3. The lines
// end in "\n" (ENDS "plain"), or in "\n", "\r" and "\r\n" in turn (ENDS "mixed"; one thread only:
// the writes of several threads may interleave inside a "\r\n"). Stopped with SIGTERM meanwhile
// (the demo stops a Tendril that gives no answer for long), each thread ends with the buffer it is
// writing, and the last line follows. Either way the file WRITTEN then holds how many bytes it
// wrote, all lines whole. The arguments the demo gives Tendril come after.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBuffer = std::size_t(64) << 10;
constexpr std::size_t kLine = 128;

std::atomic<bool> g_stopped{false};

void stop(int)
{
    g_stopped.store(true);
}

bool writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const int threads = std::atoi(argv[1]);
    const uint64_t bytes = std::strtoull(argv[2], nullptr, 10);
    const bool mixed = std::strcmp(argv[3], "mixed") == 0;
    const std::string written = argv[4];
    struct sigaction action = {};
    action.sa_handler = &stop;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    std::string buffer;
    const char* const ends[] = {"\n", "\r", "\r\n"};
    for (std::size_t n = 0; buffer.size() < kBuffer; ++n) {
        const std::string end = mixed ? ends[n % 3] : "\n";
        std::string line = "a line the stand-in writes as fast as it can, " + std::to_string(n) + " ";
        line.resize(kLine - end.size(), '.');
        buffer += line + end;
    }
    if (threads < 1 || bytes % (kBuffer * uint64_t(threads)) != 0 || !writeAll("the first line\n", 15))
        return 2;
    std::atomic<uint64_t> total{15};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&] {
            for (uint64_t left = bytes / uint64_t(threads); left > 0 && !g_stopped.load(); left -= kBuffer) {
                if (!writeAll(buffer.data(), kBuffer))
                    break;
                total += kBuffer;
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    if (writeAll("the last line\n", 14))
        total += 14;
    std::ofstream(written) << total.load() << "\n";
    return 3;
}
