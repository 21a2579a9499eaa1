// The data caches the processor reports.

#include "platform/CacheSizes.h"

#include <gtest/gtest.h>

using namespace Vemar;

namespace {

TEST(CacheSizes, SizeTextsOfTheSystemReadAsBytes)
{
    const struct
    {
        const char* text;
        int64_t bytes;
    } cases[] = {
        {"1024K", int64_t(1) << 20},
        {"2M", int64_t(2) << 20},
        {"48K", 48 * 1024},
        {"1G", int64_t(1) << 30},
        {"512", 512},
        {"", 0},
        {"K", 0},
        {"12Q", 0},
        {"-1K", 0},
        {"99999999999999999999K", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::cacheBytesFromSizeText(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(CacheSizes, ACoresCacheIsUnreportedOrOfACachesSize)
{
    const Platform::CacheSizes caches = Platform::reportedCacheSizes();
    if (caches.level2 == 0)
        GTEST_SKIP() << "the system reports no second-level cache";
    EXPECT_GE(caches.level2, int64_t(64) << 10);
    EXPECT_LE(caches.level2, int64_t(1) << 30);
}

} // namespace
