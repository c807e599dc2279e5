#include "PictureFetchBackoff.h"

#include <algorithm>

bool PictureFetchBackoff::RecentlyFailedLocked(const std::string& address, Clock::SteadyTime now)
{
    const auto found = failedAt_.find(address);
    if (found == failedAt_.end()) return false;
    if (now - found->second < kBackoff) return true;
    failedAt_.erase(found);
    return false;
}

bool PictureFetchBackoff::RecentlyFailed(const std::string& address)
{
    std::lock_guard lock(mutex_);
    return RecentlyFailedLocked(address, Clock::Get().SteadyNow());
}

bool PictureFetchBackoff::TryStart(const std::string& address)
{
    std::lock_guard lock(mutex_);
    if (RecentlyFailedLocked(address, Clock::Get().SteadyNow())) return false;
    return fetching_.insert(address).second;
}

void PictureFetchBackoff::Finish(const std::string& address, bool fetched)
{
    std::lock_guard lock(mutex_);
    fetching_.erase(address);
    if (fetched) {
        failedAt_.erase(address);
        return;
    }
    if (failedAt_.size() >= kMaxAddresses && !failedAt_.count(address)) ForgetOldestFailure();
    failedAt_[address] = Clock::Get().SteadyNow();
}

void PictureFetchBackoff::ForgetOldestFailure()
{
    // Only when full, so at most once per failure past the bound.
    const auto oldest = std::min_element(failedAt_.begin(), failedAt_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (oldest != failedAt_.end()) failedAt_.erase(oldest);
}
