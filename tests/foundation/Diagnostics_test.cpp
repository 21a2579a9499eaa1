/*
 * Checks what the diagnostic macros do when a condition holds and when it fails. Two helpers wrap
 * the recoverable macros so that their early return shows as a return value, while the fixture's
 * capture collects what they log; the fatal macros are run in death-test children, since they end
 * the process.
 */
#include "foundation/Diagnostics.h"
#include "support/MessageCapture.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Vemar::Testing::MessageCapture;

class DiagnosticsTest : public ::testing::Test
{
protected:
    MessageCapture capture_{MessageCapture::Everything};
};

bool checked(int value)
{
    VEMAR_CHECK(value >= 0, "negative value: %d\n", value);
    return true;
}

const char* checkedName(int value)
{
    VEMAR_CHECK_RETURN(value != 0, nullptr, "zero has no name\n");
    return "named";
}

TEST_F(DiagnosticsTest, RecoverableCheckLogsCriticalAndReturns)
{
    EXPECT_TRUE(checked(3));
    EXPECT_TRUE(MessageCapture::records().empty());

    EXPECT_FALSE(checked(-7));
    std::vector<MessageCapture::Message> logged = MessageCapture::records();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].type, QtCriticalMsg);
    EXPECT_EQ(logged[0].category, "default");
    EXPECT_EQ(logged[0].text, "negative value: -7\n");

    EXPECT_STREQ(checkedName(1), "named");
    EXPECT_EQ(checkedName(0), nullptr);
    // Records pile up within the test: entry 0 is still the message for -7 and checkedName(1)
    // added none, so the new one is entry 1.
    logged = MessageCapture::records();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].text, "zero has no name\n");
}

TEST(DiagnosticsDeathTest, FatalCheckEndsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const int id = 31;
    VEMAR_CHECK_FATAL(id < 32, "never: %d\n", id);
    EXPECT_DEATH(VEMAR_CHECK_FATAL(id < 25, "Unsupported ChannelId: %d\n", id), "Unsupported ChannelId: 31");
    EXPECT_DEATH(VEMAR_FATAL("broken %s\n", "contract"), "broken contract");
}

} // namespace
