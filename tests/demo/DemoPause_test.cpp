// The whole job, or the demo alone, paused during the filter past the demo's bound on a wait for
// Tendril, then continued, is no failure (PausedDemoRun.h). Tendril alone paused is
// DemoTendrilPause_test: each pause takes 21 s.

#include "demo/PausedDemoRun.h"

using Vemar::Testing::Paused;
using Vemar::Testing::PausedDemoRun;

namespace {

struct PauseCase
{
    const char* name;
    Paused who;
};

const PauseCase kCases[] = {
    {"the whole job paused", Paused::WholeJob},
    {"the demo alone paused", Paused::DemoAlone},
};

TEST_F(PausedDemoRun, APauseLongerThanTheBoundDuringTheFilterIsNoFailure)
{
    for (const PauseCase& c : kCases) {
        SCOPED_TRACE(c.name);
        expectPauseIsNoFailure(c.who);
    }
}

} // namespace
