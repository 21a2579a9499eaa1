#include "platform/FileAttributes.h"
#include "support/FreshFolder.h"

#include <gtest/gtest.h>

using namespace Vemar::Platform;

namespace {

using FileAttributesTest = Vemar::Testing::FreshFolderTest;

// A folder of this machine's own file systems is local, and one that cannot be asked is not.
TEST_F(FileAttributesTest, AFolderHereIsOnALocalFileSystem)
{
    EXPECT_TRUE(isLocalFileSystem(root_));
    EXPECT_TRUE(isLocalFileSystem("/proc"));
    EXPECT_FALSE(isLocalFileSystem(root_ + "/missing"));
}

} // namespace
