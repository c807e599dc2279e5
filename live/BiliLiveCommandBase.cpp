#include "BiliLiveCommandBase.h"

#include "EntityPool.h"

BiliLiveCommandBase::BiliLiveCommandBase() : lastUsed_(Clock::Get().Now()) {}

BiliLiveCommandBase::LiveCommand BiliLiveCommandBase::GetCommandType() const
{
    return LiveCommand::None;
}

bool BiliLiveCommandBase::ReturnToPool()
{
    EntityPool::GetInstance().Release(GetCommandType(), shared_from_this());
    return true;
}

bool BiliLiveCommandBase::IsExpired() const
{
    return Clock::Get().Now() - lastUsed_ > kIdleLimit;
}

void BiliLiveCommandBase::UpdateTimestamp()
{
    lastUsed_ = Clock::Get().Now();
}

bool BiliLiveCommandBase::ParseWithoutPayload()
{
    Execute();
    return true;
}
