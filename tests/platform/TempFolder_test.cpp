#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
    }
    void TearDown() override
    {
        if (hadOld_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

TEST_F(TempFolderTest, FollowsTmpdirWithoutTrailingSeparator)
{
    const struct
    {
        const char* env;
        const char* expected;
    } cases[] = {
        {"/var/tmp/x", "/var/tmp/x"},
        {"/var/tmp/x///", "/var/tmp/x"},
        {"/", "/"},
        {"", "/tmp"},
    };
    for (const auto& c : cases) {
        setenv("TMPDIR", c.env, 1);
        EXPECT_EQ(Vemar::Platform::tempFolder(), c.expected) << "TMPDIR=" << c.env;
    }
    unsetenv("TMPDIR");
    EXPECT_EQ(Vemar::Platform::tempFolder(), "/tmp");
}

} // namespace
