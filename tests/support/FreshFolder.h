#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>
#include <string>

// A fixture whose tests each have a fresh folder of their own under /tmp, named after the test
// suite, removed with what it holds when the test ends.

namespace Vemar::Testing {

class FreshFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = std::string("/tmp/vemar-")
            + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};

} // namespace Vemar::Testing
