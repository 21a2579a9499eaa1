#include "platform/TempFolder.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class TempFolderTest : public ::testing::Test
{
private:
    const Vemar::Testing::SavedVariable tmpdir_{"TMPDIR"};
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
