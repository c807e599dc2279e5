#include "PendingMakersCopy.h"

#include "PoolWaitCheck.h"

void PendingMakersCopy::Deliver(MakersCopy copy)
{
    Done done;
    {
        std::lock_guard lock(mutex_);
        if (copy_) return;
        copy_ = std::move(copy);
        done = std::move(done_);
    }
    arrived_.notify_all();
    if (done) done(*copy_);
}

std::optional<MakersCopy> PendingMakersCopy::WaitFor(std::chrono::milliseconds limit, std::source_location caller)
{
    PoolWaitCheck::Check("PendingMakersCopy::WaitFor", caller);
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [this] { return copy_.has_value(); });
    return copy_;
}

void PendingMakersCopy::OnAnswer(Done done)
{
    {
        std::lock_guard lock(mutex_);
        if (!copy_) {
            done_ = std::move(done);
            return;
        }
    }
    done(*copy_);
}
