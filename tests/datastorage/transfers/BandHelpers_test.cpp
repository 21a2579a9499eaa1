#include "datastorage/transfers/BandHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// With helper threads and without (the caller's thread does each job as it is given).
class BandHelpersTest : public ::testing::TestWithParam<int32_t>
{ };

TEST_P(BandHelpersTest, EveryJobRunsAndItsBookkeepingIsSeenByTheWaiter)
{
    BandHelpers helpers(GetParam());
    std::vector<int> results(50, -1);
    std::vector<int> done;
    auto lock = helpers.lock();
    for (int i = 0; i < 50; ++i) {
        // Work runs without the lock, each job on its own element; bookkeeping under the lock.
        helpers.run(lock, [&results, i] { results[size_t(i)] = i * i; }, [&done, i] { done.push_back(i); });
    }
    helpers.waitUntil(lock, [&done] { return done.size() == 50; });
    std::vector<int> order(50);
    for (int i = 0; i < 50; ++i) {
        order[size_t(i)] = i;
        EXPECT_EQ(results[size_t(i)], i * i) << "job " << i;
    }
    // One thread, or none, takes the jobs one after the other in the order given.
    if (GetParam() <= 1) {
        EXPECT_EQ(done, order);
    }
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, order);
}

TEST_P(BandHelpersTest, TheFirstFailureReachesTheNextWaiterOnce)
{
    BandHelpers helpers(GetParam());
    int finished = 0;
    auto lock = helpers.lock();
    helpers.run(lock, [] { throw std::runtime_error("first"); }, [&finished] { ++finished; });
    helpers.run(lock, [] { throw std::runtime_error("second"); }, [&finished] { ++finished; });
    helpers.run(lock, [] { }, [&finished] { ++finished; });
    std::string caught;
    try {
        helpers.waitUntil(lock, [&finished] { return finished == 3; });
    } catch (const std::runtime_error& error) {
        caught = error.what();
    }
    // The first to fail is kept: with one thread or none, the first given; with several, the jobs
    // run at once and either may fail first, but only one is thrown.
    if (GetParam() <= 1) {
        EXPECT_EQ(caught, "first");
    } else {
        EXPECT_TRUE(caught == "first" || caught == "second") << caught;
    }
    EXPECT_EQ(finished, 3) << "every job's bookkeeping ran, failed or not";
    EXPECT_NO_THROW(helpers.waitUntil(lock, [&finished] { return finished == 3; }));
}

INSTANTIATE_TEST_SUITE_P(Threads, BandHelpersTest, ::testing::Values(0, 1, 3));

} // namespace
