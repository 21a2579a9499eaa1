// A four-character code as text: most significant byte first, zero-terminated, one buffer a thread.

#include "adobeiface/samples/FourCharCodeText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using Vemar::AdobeIFace::FourCharCodeText;

namespace {

// Checks the text made from 32-bit codes, including codes with zero or high bytes, and that the
// returned pointer is to storage which each thread reuses on its next call.
TEST(FourCharCodeText, ReadsTheCodeMostSignificantByteFirst)
{
    EXPECT_STREQ(FourCharCodeText(0x21494D50), "!IMP");
    EXPECT_STREQ(FourCharCodeText(0x5061726D), "Parm");
    EXPECT_STREQ(FourCharCodeText(0x50610000), "Pa");
    EXPECT_STREQ(FourCharCodeText(0), "");
    const char* text = FourCharCodeText(0x74000069); // 't', 0, 0, 'i'
    // A string comparison would stop at the first zero byte, so five bytes are compared directly.
    EXPECT_EQ(std::memcmp(text, "t\0\0i\0", 5), 0) << "all four bytes and the terminator are written";
    const char* high = FourCharCodeText(0xFF80417A);
    EXPECT_EQ(std::memcmp(high, "\xFF\x80" "Az\0", 5), 0);
}

TEST(FourCharCodeText, TheNextCallOfTheSameThreadReusesTheBuffer)
{
    const char* first = FourCharCodeText(0x7469746C); // "titl"
    const char* second = FourCharCodeText(0x756E6E6D); // "unnm"
    // The pointer is the same, so a caller that needs an earlier text must copy it before the next
    // call.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "unnm");
    std::string other;
    std::thread([&] { other = FourCharCodeText(0x77746368); }).join(); // "wtch"
    EXPECT_EQ(other, "wtch");
    EXPECT_STREQ(first, "unnm") << "another thread's call leaves this thread's text alone";
}

} // namespace
