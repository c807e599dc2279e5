#include "EntityPool.h"

#include "Logger.h"
#include "PlaceholderCommand.h"

EntityPool& EntityPool::GetInstance()
{
    // Never destroyed: commands still running on worker threads at exit
    // hand themselves back to it.
    static EntityPool* const instance = new EntityPool;
    return *instance;
}

EntityPool::EntityPool()
{
    for (int kind = BiliApiUtil::kFirstHandledKind; kind <= BiliApiUtil::kLastHandledKind; ++kind)
        registry_[static_cast<std::size_t>(kind)] = MakePlaceholderCreator(static_cast<LiveCommand>(kind));
}

bool EntityPool::IsHandled(LiveCommand kind)
{
    const int value = static_cast<int>(kind);
    return value >= BiliApiUtil::kFirstHandledKind && value <= BiliApiUtil::kLastHandledKind;
}

EntityPool::Creator EntityPool::MakePlaceholderCreator(LiveCommand kind)
{
    return [kind] { return std::make_shared<PlaceholderCommand>(kind); };
}

CommandLease EntityPool::Acquire(LiveCommand kind)
{
    std::shared_ptr<BiliLiveCommandBase> command;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (IsHandled(kind)) generation = creatorGeneration_[static_cast<std::size_t>(kind)];
        const auto queue = pool_.find(static_cast<int>(kind));
        if (queue != pool_.end()) {
            while (!command && !queue->second.empty()) {
                command = std::move(queue->second.front());
                queue->second.pop_front();
                if (command && command->IsExpired()) command.reset();
            }
        }
    }
    if (command) return CommandLease(*this, kind, generation, std::move(command));

    Creator creator;
    if (IsHandled(kind)) {
        std::shared_lock lock(registryMutex_);
        creator = registry_[static_cast<std::size_t>(kind)];
    }
    if (!creator) {
        LOG_ERROR("Invalid command type:{}", static_cast<int>(kind));
        return {};
    }
    command = creator();
    if (!command) return {};
    return CommandLease(*this, kind, generation, std::move(command));
}

void EntityPool::Release(LiveCommand kind, std::uint64_t generation, std::shared_ptr<BiliLiveCommandBase> command)
{
    // Nothing asks for these again: keeping them would only grow the pool.
    if (!command || !IsHandled(kind)) return;
    std::lock_guard lock(mutex_);
    // Made by a creator replaced since: the kind's queue holds only the new class.
    if (generation != creatorGeneration_[static_cast<std::size_t>(kind)]) return;
    auto& queue = pool_[static_cast<int>(kind)];
    while (!queue.empty() && queue.front()->IsExpired()) queue.pop_front();
    queue.push_back(std::move(command));
}

bool EntityPool::SetCreator(LiveCommand kind, Creator creator)
{
    if (!IsHandled(kind)) return false;
    {
        std::unique_lock lock(registryMutex_);
        registry_[static_cast<std::size_t>(kind)] = creator ? std::move(creator) : MakePlaceholderCreator(kind);
    }
    std::deque<std::shared_ptr<BiliLiveCommandBase>> dropped;
    {
        std::lock_guard lock(mutex_);
        ++creatorGeneration_[static_cast<std::size_t>(kind)];
        const auto queue = pool_.find(static_cast<int>(kind));
        if (queue != pool_.end()) dropped.swap(queue->second);
    }
    return true;  // `dropped` is destroyed outside the lock
}

std::size_t EntityPool::PooledCount(LiveCommand kind) const
{
    std::lock_guard lock(mutex_);
    const auto queue = pool_.find(static_cast<int>(kind));
    return queue == pool_.end() ? 0 : queue->second.size();
}
