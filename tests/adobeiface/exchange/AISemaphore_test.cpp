/*
 * Checks that AIException formats its text and cuts it to a fixed length, that two AISemaphore
 * objects made from one name share a single count of at most one, and that failed construction
 * throws AIException with a specific message.
 */
#include "adobeiface/exchange/AISemaphore.h"
#include "adobeiface/ground/AIException.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace Vemar::AdobeIFace;

namespace {

TEST(AIExceptionTest, FormatsAndCutsAt511Characters)
{
    EXPECT_STREQ(AIException("%s, %d: x", "file.cpp", 12).what(), "file.cpp, 12: x");
    const std::string longText(600, 'a');
    const AIException cut("%s", longText.c_str());
    EXPECT_EQ(std::string(cut.what()), std::string(511, 'a'));
    const AIException copy = cut;
    EXPECT_STREQ(copy.what(), cut.what());
}

TEST(AISemaphoreTest, BinarySemaphoreBetweenCreatorAndOpener)
{
    const std::string name = Vemar::AdobeIFace::Tessaly::TessalyPeer::uniqueName("vemar_aisem");
    AISemaphore created(name, AISemaphore::kCreate);
    AISemaphore opened(name, AISemaphore::kOpen);
    EXPECT_NE(opened.handle(), nullptr);
    EXPECT_FALSE(opened.tryWait());
    created.post();
    created.post(); // the count stays at 1
    EXPECT_TRUE(opened.timedWait(1000));
    EXPECT_FALSE(opened.tryWait());
    // The post may land before or after wait() starts; either way wait() returns, because an early
    // post stays in the count.
    std::thread poster([&] { created.post(); });
    opened.wait();
    poster.join();
}

TEST(AISemaphoreTest, FailuresThrowAIException)
{
    const std::string name = Vemar::AdobeIFace::Tessaly::TessalyPeer::uniqueName("vemar_aisem_missing");
    try {
        AISemaphore missing(name, AISemaphore::kOpen);
        FAIL();
    } catch (const AIException& e) {
        EXPECT_STREQ(e.what(), "AISemaphore: OpenSemaphoreA() failed");
    }
    try {
        // No semaphore has this name, so a mode of 2 handled as kOpen would report the
        // OpenSemaphoreA() failure instead; the text expected below shows the mode itself is
        // rejected.
        AISemaphore wrong(name, 2);
        FAIL();
    } catch (const AIException& e) {
        EXPECT_STREQ(e.what(), "AISemaphore mode error");
    }
}

} // namespace
