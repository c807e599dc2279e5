#include "BiliLiveCommandBase.h"

BiliLiveCommandBase::BiliLiveCommandBase() : lastUsed_(Clock::Get().Now()) {}

BiliLiveCommandBase::LiveCommand BiliLiveCommandBase::GetCommandType() const { return LiveCommand::None; }

std::shared_ptr<BiliLiveCommandBase> BiliLiveCommandBase::ShareLease()
{
    if (auto share = lease_.lock()) return share;
    return shared_from_this();
}

bool BiliLiveCommandBase::IsExpired() const { return Clock::Get().Now() - lastUsed_ > kIdleLimit; }

void BiliLiveCommandBase::UpdateTimestamp() { lastUsed_ = Clock::Get().Now(); }

bool BiliLiveCommandBase::ParseWithoutPayload()
{
    Execute();
    return true;
}
