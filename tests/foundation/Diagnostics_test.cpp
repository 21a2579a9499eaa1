#include "foundation/Diagnostics.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Logged
{
    QtMsgType type;
    std::string category;
    std::string text;
};

std::vector<Logged>* captured = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (captured)
        captured->push_back({type, context.category ? context.category : "", message.toStdString()});
}

class DiagnosticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        captured = &messages_;
        previous_ = qInstallMessageHandler(capture);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous_);
        captured = nullptr;
    }

    std::vector<Logged> messages_;

private:
    QtMessageHandler previous_ = nullptr;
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
    EXPECT_TRUE(messages_.empty());

    EXPECT_FALSE(checked(-7));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].type, QtCriticalMsg);
    EXPECT_EQ(messages_[0].category, "default");
    EXPECT_EQ(messages_[0].text, "negative value: -7\n");

    EXPECT_STREQ(checkedName(1), "named");
    EXPECT_EQ(checkedName(0), nullptr);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].text, "zero has no name\n");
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
