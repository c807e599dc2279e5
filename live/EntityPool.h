#pragma once

// The process-wide source of live-message commands: a creator per handled
// kind (2 to 19) and, per kind, the commands handed back after use, oldest
// first, reused while their last use lies at most 5 minutes back.
//
// The command classes live in a layer above this one: at start-up it installs
// one creator per kind with SetCreator. Until then a kind creates a
// PlaceholderCommand.

#include "BiliApiUtil.h"
#include "BiliLiveCommandBase.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

class EntityPool {
public:
    using LiveCommand = BiliApiUtil::LiveCommand;
    using Creator = std::function<std::shared_ptr<BiliLiveCommandBase>()>;

    static EntityPool& GetInstance();

    // A pooled, unexpired command of `kind`, else a new one; empty (with an
    // ERROR line) for a kind without a creator.
    std::shared_ptr<BiliLiveCommandBase> Acquire(LiveCommand kind);
    // Appends `command` to the back of its kind's queue. Commands of a kind
    // that is never handed out (no creator) are dropped, and so are expired
    // ones at the front of the queue.
    void Release(LiveCommand kind, std::shared_ptr<BiliLiveCommandBase> command);

    // Registration hook: installs the creator of one handled kind, replacing
    // the placeholder and dropping the commands pooled under that kind. An
    // empty creator restores the placeholder. False for a kind outside 2 to 19.
    bool SetCreator(LiveCommand kind, Creator creator);

    // Commands waiting in the kind's queue.
    std::size_t PooledCount(LiveCommand kind) const;

    EntityPool(const EntityPool&) = delete;
    EntityPool& operator=(const EntityPool&) = delete;

private:
    EntityPool();
    static bool IsHandled(LiveCommand kind);
    static Creator MakePlaceholderCreator(LiveCommand kind);

    mutable std::mutex mutex_;  // guards pool_
    std::unordered_map<int, std::deque<std::shared_ptr<BiliLiveCommandBase>>> pool_;
    mutable std::shared_mutex registryMutex_;  // written only by SetCreator
    std::array<Creator, BiliApiUtil::kLastHandledKind + 1> registry_;
};
