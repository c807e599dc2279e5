#pragma once

// Which picture addresses (gift pictures, avatars) may be fetched now. An
// address whose fetch failed is left alone for a while: with a picture host
// down or refusing, every gift message would otherwise start one more
// connection that is sure to fail. An address being fetched is not fetched
// a second time meanwhile. Bounded: at most kMaxAddresses remembered
// failures, the oldest forgotten first. Any thread; times from Clock::Get().

#include "Clock.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

class PictureFetchBackoff {
public:
    static constexpr std::chrono::seconds kBackoff{60};
    static constexpr std::size_t kMaxAddresses = 4096;

    // True when `address` failed less than kBackoff ago.
    bool RecentlyFailed(const std::string& address);
    // True (and the address counts as being fetched until Finish) unless it
    // is being fetched or recently failed.
    bool TryStart(const std::string& address);
    // Ends a fetch (started with TryStart or not): a failure starts the
    // back-off, a success forgets the address.
    void Finish(const std::string& address, bool fetched);

private:
    bool RecentlyFailedLocked(const std::string& address, Clock::SteadyTime now);
    void ForgetOldestFailure();

    std::mutex mutex_;  // guards the two below
    std::unordered_map<std::string, Clock::SteadyTime> failedAt_;
    std::unordered_set<std::string> fetching_;
};
