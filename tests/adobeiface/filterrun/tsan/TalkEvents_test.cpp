// Plug-in code run by the events a talk with Tessaly serves while it waits for the answer, through
// the real Tendril: a plug-in's Qt timer fires on the worker thread inside each talk that reaches
// Tessaly (the colour picker, PickColor, the registry's Register and Erase, the file query,
// progress), which the peer answers late so that Tendril waits past its first slice and serves its
// events. Whatever procedure on the host's tables the timer calls ends with its answer, the talk
// with its own, and the run with its result. The timer's cancel test is TalkEventCancel_test's, a
// thread of the plug-in's that the timer joins TalkHelpers_test's. Run once more under
// ThreadSanitizer (Tendril and the plug-in built with it).

#include "TalkEventRuns.h"

#include <gtest/gtest.h>

using namespace Vemar::Testing::TalkEventRuns;

namespace {

const EventCase kTableEvents[] = {
    {"handle", 0, "event 0\n"},
    {"suite", 0, "event 0\n"},
    {"colour", 0, "event 0\n"},
    {"descriptor", 0, "event 0\n"},
};

TEST_P(TalkEventsTest, AnEventsCallEndsWithItsAnswerAndTheRunWithItsResult)
{
    expectEventAndTalkAnswered();
}

INSTANTIATE_TEST_SUITE_P(TalksAndEvents, TalkEventsTest,
    ::testing::Combine(::testing::ValuesIn(kTalks), ::testing::ValuesIn(kTableEvents)), CaseName<EventCase>);

} // namespace
