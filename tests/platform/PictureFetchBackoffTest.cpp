// Picture addresses that failed are left alone for a while; one being
// fetched is not fetched twice; the remembered failures stay bounded.

#include "ManualClock.h"
#include "PictureFetchBackoff.h"
#include "ScopedClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class PictureFetchBackoffTest : public ::testing::Test {
protected:
    ManualClock clock_;
    ScopedClock installed_{clock_};  // after the clock it installs
    PictureFetchBackoff backoff_;
};

}  // namespace

TEST_F(PictureFetchBackoffTest, FailureKeepsTheAddressOutForTheBackoff)
{
    ASSERT_TRUE(backoff_.TryStart("a"));
    EXPECT_FALSE(backoff_.TryStart("a")) << "being fetched";
    EXPECT_TRUE(backoff_.TryStart("b")) << "other addresses go on";
    backoff_.Finish("a", false);
    backoff_.Finish("b", true);

    EXPECT_FALSE(backoff_.TryStart("a"));
    EXPECT_TRUE(backoff_.RecentlyFailed("a"));
    EXPECT_FALSE(backoff_.RecentlyFailed("b"));
    ASSERT_TRUE(backoff_.TryStart("b")) << "a success leaves nothing behind";
    backoff_.Finish("b", true);

    clock_.Advance(PictureFetchBackoff::kBackoff - 1s);
    EXPECT_FALSE(backoff_.TryStart("a"));
    clock_.Advance(1s);
    ASSERT_TRUE(backoff_.TryStart("a"));
    backoff_.Finish("a", true);
    EXPECT_TRUE(backoff_.TryStart("a"));
}

TEST_F(PictureFetchBackoffTest, RememberedFailuresStayBounded)
{
    // One failure a millisecond: past the bound the oldest is forgotten first.
    for (std::size_t i = 0; i <= PictureFetchBackoff::kMaxAddresses; ++i) {
        backoff_.Finish("u" + std::to_string(i), false);
        clock_.Advance(1ms);
    }
    EXPECT_FALSE(backoff_.RecentlyFailed("u0"));
    EXPECT_TRUE(backoff_.RecentlyFailed("u1"));
    EXPECT_TRUE(backoff_.RecentlyFailed("u" + std::to_string(PictureFetchBackoff::kMaxAddresses)));
}
