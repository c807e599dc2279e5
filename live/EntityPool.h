#pragma once

// The process-wide source of live-message commands: a creator per handled
// kind (2 to 19) and, per kind, the commands handed back after use, oldest
// first, reused while their last use lies at most 5 minutes back. A command
// is lent out under a CommandLease and comes back only through it, so it is
// never in the queue and in use at once, nor queued twice.
//
// The command classes live in a layer above this one: at start-up it installs
// one creator per kind with SetCreator. Until then a kind creates a
// PlaceholderCommand.

#include "BiliApiUtil.h"
#include "BiliLiveCommandBase.h"
#include "CommandLease.h"

#include <array>
#include <cstdint>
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

    // A pooled, unexpired command of `kind`, else a new one, lent until the
    // lease ends; an empty lease (with an ERROR line) for a kind without a
    // creator.
    CommandLease Acquire(LiveCommand kind);

    // Registration hook: installs the creator of one handled kind, replacing
    // the placeholder and dropping the commands pooled under that kind (and,
    // when their leases end, those lent out before). An empty creator restores
    // the placeholder. False for a kind outside 2 to 19.
    bool SetCreator(LiveCommand kind, Creator creator);

    // Commands waiting in the kind's queue.
    std::size_t PooledCount(LiveCommand kind) const;

    EntityPool(const EntityPool&) = delete;
    EntityPool& operator=(const EntityPool&) = delete;

private:
    friend class CommandLease;  // the only way back: Release

    EntityPool();
    // Appends `command`, lent under `generation` of its kind's creator, to
    // the back of the kind's queue, dropping the expired ones at the front.
    // Commands of a kind without a creator or of a replaced creator are dropped.
    void Release(LiveCommand kind, std::uint64_t generation, std::shared_ptr<BiliLiveCommandBase> command);
    static bool IsHandled(LiveCommand kind);
    static Creator MakePlaceholderCreator(LiveCommand kind);

    mutable std::mutex mutex_;  // guards pool_ and creatorGeneration_
    std::unordered_map<int, std::deque<std::shared_ptr<BiliLiveCommandBase>>> pool_;
    // Per kind, raised by every SetCreator.
    std::array<std::uint64_t, BiliApiUtil::kLastHandledKind + 1> creatorGeneration_{};
    mutable std::shared_mutex registryMutex_;  // written only by SetCreator
    std::array<Creator, BiliApiUtil::kLastHandledKind + 1> registry_;
};
