// The callbacks that hold ApiLock, called from several plug-in threads at once: descriptors,
// handles, buffers and ZStrings share the host's tables and the id counter. Run again under
// ThreadSanitizer by the test script.

#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/memory/MemoryProcedures.h"
#include "adobeiface/zstrings/ZStringSuite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;

namespace {

// Each thread repeats the same round of make, use and release on objects of its own, so the only
// things shared are what lies behind the callbacks. An object lost or mixed up between threads
// shows as a failed call or a wrong value.
TEST(LockedCallbacksTest, ThreadsShareTheTablesWithoutLosingObjects)
{
    const auto& suite = *static_cast<const ActionDescriptorSuiteRecord*>(GetActionDescriptorSuite());
    const auto& z = *static_cast<const ZStringSuiteRecord*>(GetZStringSuite());
    const HandleProcs& handles = *GetHandleProcs();
    const BufferProcs& buffers = *GetBufferProcs();
    const WriteDescriptorProcs& write = *GetWriteDescriptorProcs();
    const ReadDescriptorProcs& read = *GetReadDescriptorProcs();
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    // Threads only count failures here; the total is checked once, after all have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Unique to each thread and round, since kRounds is far below 100000: thread 2 in
                // round 7 stores 200007. Another thread's value can therefore not pass for this
                // one.
                const int32_t mark = t * 100000 + i;
                PIActionDescriptor d = 0;
                Handle h = nullptr;
                PIActionDescriptor back = 0;
                int32_t value = 0;
                // Each call needs the result of the one before, and the chain stops at the first
                // failure. The integer is read from the second descriptor, rebuilt from the
                // handle, so both descriptors and the handle are released below.
                if (suite.Make(&d) != 0 || suite.PutInteger(d, 1, mark) != 0 || suite.AsHandle(d, &h) != 0
                    || suite.HandleToDescriptor(h, &back) != 0 || suite.GetInteger(back, 1, &value) != 0
                    || value != mark)
                    ++wrong;
                suite.Free(d);
                suite.Free(back);
                handles.disposeProc(h);

                const PIWriteDescriptor w = write.openWriteDescriptorProc();
                Handle serial = nullptr;
                write.putIntegerProc(w, 2, mark);
                write.putIntegerProc(w, 3, -mark);
                if (write.closeWriteDescriptorProc(w, &serial) != 0)
                    ++wrong;
                const PIReadDescriptor r = read.openReadDescriptorProc(serial, nullptr);
                // The key is fetched before its value; the first one written, key 2, must come
                // back holding mark.
                DescriptorKeyID key = 0;
                if (!read.getKeyProc(r, &key, nullptr, nullptr) || read.getIntegerProc(r, &value) != 0 || value != mark)
                    ++wrong;
                read.closeReadDescriptorProc(r);
                handles.disposeProc(serial);

                BufferID id = 0;
                if (buffers.allocateProc(16, &id) != 0)
                    ++wrong;
                // Fills exactly the 16 bytes allocated, between lock and unlock.
                if (Ptr bytes = buffers.lockProc(id, 0))
                    std::memset(bytes, t, 16);
                buffers.unlockProc(id);
                buffers.freeProc(id);

                ASZString s = 0;
                if (z.MakeFromCString("abc", 3, &s) != 0 || z.LengthAsCString(s) != 3 || z.Release(s) != 0)
                    ++wrong;
            }
        });
    }
    // The threads use this function's locals by reference, so they must end before the checks and
    // the reset.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(CallbackFaultPending());
    ResetPluginMemory();
}

} // namespace
