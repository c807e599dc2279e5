#pragma once

// The right to use one pooled command, from EntityPool::Acquire until the
// lease is dropped or ReturnToPool() is called: then the command goes back to
// the queue of the kind it was taken for, exactly once, also when the holder
// returns early or an exception passes through. Move-only; an empty lease
// (a kind without a creator, a moved-from lease) holds nothing.
//
// A command whose work goes on after Parse returns (requests in flight) holds
// shares of its lease (BiliLiveCommandBase::ShareLease): the command goes back
// when the lease and the last share are gone, never while one is still used.

#include "BiliApiUtil.h"

#include <cstdint>
#include <memory>

class BiliLiveCommandBase;
class EntityPool;

class CommandLease {
public:
    CommandLease() = default;
    CommandLease(CommandLease&&) noexcept = default;
    // Hands back the command held so far, then takes over `other`'s.
    CommandLease& operator=(CommandLease&&) noexcept = default;
    CommandLease(const CommandLease&) = delete;
    CommandLease& operator=(const CommandLease&) = delete;
    ~CommandLease() = default;

    // Hands the command back now (unless shares of it are still held); the
    // lease is empty afterwards. Again, or on an empty lease: nothing.
    void ReturnToPool() noexcept { command_.reset(); }

    BiliLiveCommandBase* get() const noexcept { return command_.get(); }
    BiliLiveCommandBase* operator->() const noexcept { return command_.get(); }
    BiliLiveCommandBase& operator*() const noexcept { return *command_; }
    explicit operator bool() const noexcept { return static_cast<bool>(command_); }

private:
    friend class EntityPool;
    struct Loan;
    CommandLease(EntityPool& pool, BiliApiUtil::LiveCommand kind, std::uint64_t generation,
                 std::shared_ptr<BiliLiveCommandBase> command);

    // Points at the command but owns its Loan, whose end hands the command
    // to the pool: copies of it are the lease's shares.
    std::shared_ptr<BiliLiveCommandBase> command_;
};
