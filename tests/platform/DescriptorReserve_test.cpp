// The process's own /proc files held from the start: read again from their start, they show the
// process as it is now, with a full table too, without a new descriptor; a forked child is given
// none and reads its own; and the full table is told once, whoever asks first.

#include "platform/DescriptorReserve.h"
#include "platform/MemoryMap.h"
#include "support/InChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace Vemar::Platform;
using Vemar::Testing::inChild;

namespace {

// Whether the held folder, listed again from its start, has an entry of that name.
bool listsName(ProcFile folder, const std::string& wanted)
{
    const int fd = heldProcFile(folder);
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            if (wanted == entry->d_name)
                return true;
            offset += entry->d_reclen;
        }
    }
}

// The held status, read again from its start.
std::string status()
{
    char text[8192] = {};
    const ssize_t n = ::pread(heldProcFile(ProcFile::Status), text, sizeof text - 1, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

TEST(DescriptorReserveTest, HeldFilesShowTheProcessAsItIsNowWithAFullTable)
{
    EXPECT_TRUE(inChild([] {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        holdProcFiles();
        // What comes after the hold: a thread, a descriptor, a mapping, with the table full.
        std::atomic<bool> done{false};
        std::atomic<pid_t> thread{0};
        std::thread other([&] {
            thread.store(static_cast<pid_t>(::syscall(SYS_gettid)));
            while (!done.load())
                std::this_thread::yield();
        });
        while (thread.load() == 0)
            std::this_thread::yield();
        int last = -1;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            last = fd;
        const bool full = errno == EMFILE && last >= 0;
        void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        MappingAt mapping;
        const bool seen = full && listsName(ProcFile::Descriptors, std::to_string(last))
            && listsName(ProcFile::Threads, std::to_string(thread.load()))
            && status().find("\nThreads:\t2\n") != std::string::npos
            && mappingAt(reinterpret_cast<uintptr_t>(mapped), &mapping);
        // Nothing of the process's own met the full table.
        const bool nothingMet = !descriptorTableWasFull() && ::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0;
        // Room for the thread's end (the undefined-behaviour checker's test of its object opens a
        // pipe).
        for (int fd = last; fd > last - 4; --fd)
            ::close(fd);
        done.store(true);
        other.join();
        return seen && nothingMet;
    }));
}

TEST(DescriptorReserveTest, AForkedChildIsGivenNoneAndReadsItsOwn)
{
    EXPECT_TRUE(inChild([] {
        holdProcFiles();
        if (heldProcFile(ProcFile::Maps) < 0 || heldProcFile(ProcFile::Threads) < 0)
            return false;
        return inChild([] {
            // A mapping of the child's alone: the parent's map does not show it.
            void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            MappingAt mapping;
            return heldProcFile(ProcFile::Maps) < 0 && heldProcFile(ProcFile::Status) < 0
                && heldProcFile(ProcFile::Descriptors) < 0 && heldProcFile(ProcFile::Threads) < 0
                && mappingAt(reinterpret_cast<uintptr_t>(mapped), &mapping);
        });
    }));
}

TEST(DescriptorReserveTest, WhatCouldNotBeOpenedSaysWhy)
{
    EXPECT_TRUE(inChild([] {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) { }
        holdProcFiles();
        int error = 0;
        return heldProcFile(ProcFile::Status, &error) < 0 && error == EMFILE && descriptorTableWasFull();
    }));
}

TEST(DescriptorReserveTest, TheFullTableIsToldOnce)
{
    EXPECT_TRUE(inChild([] {
        if (fullTableToTell())
            return false;
        noteFailedOpen(ENOENT);
        if (descriptorTableWasFull() || fullTableToTell())
            return false;
        noteFailedOpen(EMFILE);
        const bool first = fullTableToTell();
        noteFailedOpen(EMFILE);
        return first && !fullTableToTell() && descriptorTableWasFull();
    }));
}

} // namespace
