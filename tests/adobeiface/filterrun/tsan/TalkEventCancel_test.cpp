// A plug-in's Qt timer that tests for cancel inside each talk with Tessaly that the peer answers
// late (TalkEvents_test's talks), through the real Tendril: the test follows the talk, without
// cutting into it, and reaches Tessaly, whose answer it gives; the talk ends with its own answer,
// and the run with its result. Run once more under ThreadSanitizer (Tendril and the plug-in built with it).

#include "TalkEventRuns.h"

#include <gtest/gtest.h>

using namespace Vemar::Testing::TalkEventRuns;

namespace {

const EventCase kCancelEvents[] = {
    // Nobody asked to cancel: the run goes on.
    {"cancel", 0, "event 0\n"},
    // Tessaly asked to cancel: the timer's test says so too.
    {"cancel after", 1, "asked 1\nevent 1\n"},
};

TEST_P(TalkEventsTest, AnEventsCallEndsWithItsAnswerAndTheRunWithItsResult)
{
    expectEventAndTalkAnswered();
}

INSTANTIATE_TEST_SUITE_P(TalksAndEvents, TalkEventsTest,
    ::testing::Combine(::testing::ValuesIn(kTalks), ::testing::ValuesIn(kCancelEvents)), CaseName<EventCase>);

} // namespace
