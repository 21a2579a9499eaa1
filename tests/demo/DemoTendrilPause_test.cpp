// Tendril alone stopped during the filter (kill -STOP of its id) past the demo's bound on a wait for
// it, then continued, is no failure: the demo waits for a stopped Tendril as for a paused job
// (PausedDemoRun.h).

#include "demo/PausedDemoRun.h"

using Vemar::Testing::Paused;
using Vemar::Testing::PausedDemoRun;

namespace {

TEST_F(PausedDemoRun, TendrilStoppedLongerThanTheBoundDuringTheFilterIsNoFailure)
{
    expectPauseIsNoFailure(Paused::TendrilAlone);
}

} // namespace
