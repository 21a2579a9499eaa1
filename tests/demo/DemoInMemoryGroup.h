#pragma once

#include "demo/DemoRun.h"

#include <cstdlib>
#include <optional>
#include <string>

// A demo run whose memory is measured, in a memory group or by its peak resident size: the address
// sanitizer keeps freed memory back for a while (its quarantine), frames of its own for the stack's
// locals when it looks for their use after return, and its own bookkeeping beside the program's,
// and what it holds is the sanitizer's, not the program's. How much of the freed memory is still
// held at a moment follows the pace of the run's threads (on a busy machine, hundreds of MiB more
// than the program's own): its quarantine is kept small and its frames off for the test, so that
// what is measured is the program's.

namespace Vemar::Testing {

class DemoInMemoryGroup : public DemoRun
{
protected:
    void SetUp() override
    {
        DemoRun::SetUp();
        const char* asan = std::getenv("ASAN_OPTIONS");
        savedAsan_ = asan ? std::optional<std::string>(asan) : std::nullopt;
        setenv("ASAN_OPTIONS",
            ((asan ? std::string(asan) + ":" : std::string())
                + "quarantine_size_mb=8:thread_local_quarantine_size_kb=64:detect_stack_use_after_return=0")
                .c_str(),
            1);
    }
    void TearDown() override
    {
        if (savedAsan_)
            setenv("ASAN_OPTIONS", savedAsan_->c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        DemoRun::TearDown();
    }

private:
    std::optional<std::string> savedAsan_;
};

} // namespace Vemar::Testing
