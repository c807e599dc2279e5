#include "BiliGuardList.h"

#include "BiliGuardListFetcher.h"
#include "Clock.h"
#include "Config.h"
#include "Logger.h"

#include <exception>

std::shared_ptr<BiliGuardList> BiliGuardList::Create() { return std::shared_ptr<BiliGuardList>(new BiliGuardList); }

void BiliGuardList::Start()
{
    {
        std::lock_guard lock(mutex_);
        if (running_) return;
        running_ = true;
    }
    Check();
    ScheduleCheck();
}

void BiliGuardList::Stop()
{
    std::shared_ptr<ScheduledCall> next;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        next = std::move(nextCheck_);
    }
    if (next) next->Cancel();
}

std::shared_ptr<const BiliGuardList::GuardMap> BiliGuardList::Guards() const
{
    std::lock_guard lock(mutex_);
    return guards_;
}

BiliGuardList::Key BiliGuardList::Configured()
{
    return Key{Config::GetInstance().GetRoomId(), Config::GetInstance().GetLiveAnchorUID()};
}

void BiliGuardList::Check()
{
    const Key key = Configured();
    if (key.ownerUid == 0) return;  // not logged in, or the room not loaded yet
    {
        std::lock_guard lock(mutex_);
        if (fetching_) return;
        if (fetched_ == key && (!failed_ || Clock::Get().SteadyNow() - failedAt_ < kRetryInterval)) return;
        LOG_INFO("Fetching the guard list of room {} (owner {}){}", key.roomId, key.ownerUid,
                 fetched_ == key ? " again after a failure" : "");
        fetching_ = true;
    }
    // The pages run on the asynchronous client; nothing waits for them.
    try {
        std::make_shared<BiliGuardListFetcher>(key.roomId, key.ownerUid)
            ->Start(
                [self = shared_from_this(), key](GuardListResult result) { self->Publish(key, std::move(result)); });
    } catch (const std::exception& e) {
        LOG_ERROR("Guard list fetch failed: {}", e.what());
        Publish(key, GuardListResult{});
    }
}

void BiliGuardList::ScheduleCheck()
{
    std::lock_guard lock(mutex_);
    if (!running_) return;
    nextCheck_ = Clock::Get().Schedule(kCheckInterval, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->Check();
        self->ScheduleCheck();
    });
}

void BiliGuardList::Publish(const Key& key, const GuardListResult& result)
{
    auto guards = std::make_shared<GuardMap>();
    for (const User& user : result.guards) guards->try_emplace(user.GetUid(), user);  // the first one wins
    const std::size_t count = guards->size();
    const bool stillConfigured = Configured() == key;

    std::lock_guard lock(mutex_);
    fetching_ = false;
    // The room or owner changed meanwhile: the next check fetches theirs.
    if (!stillConfigured) {
        LOG_INFO("Guard list of room {} (owner {}) dropped: the room or owner changed", key.roomId, key.ownerUid);
        return;
    }
    guards_ = std::move(guards);
    fetched_ = key;
    failed_ = !result.succeeded;
    failedAt_ = Clock::Get().SteadyNow();
    if (failed_)
        LOG_WARNING("Guard list of room {} incomplete ({} entries); tried again in {} s", key.roomId, count,
                    std::chrono::seconds(kRetryInterval).count());
    else
        LOG_INFO("Fetched {} BiliGuard entries", count);
}
