#include "CommandLease.h"

#include "BiliLiveCommandBase.h"
#include "EntityPool.h"

// One lending of a command; destroyed with the last owner of the lease, on
// whatever thread drops it.
struct CommandLease::Loan {
    Loan(EntityPool& pool, BiliApiUtil::LiveCommand kind, std::uint64_t generation,
         std::shared_ptr<BiliLiveCommandBase> command)
        : pool(pool),
          kind(kind),
          generation(generation),
          command(std::move(command))
    {
    }
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    ~Loan()
    {
        command->lease_.reset();
        pool.Release(kind, generation, std::move(command));
    }

    EntityPool& pool;
    const BiliApiUtil::LiveCommand kind;
    const std::uint64_t generation;  // of the kind's creator when lent
    std::shared_ptr<BiliLiveCommandBase> command;
};

CommandLease::CommandLease(EntityPool& pool, BiliApiUtil::LiveCommand kind, std::uint64_t generation,
                           std::shared_ptr<BiliLiveCommandBase> command)
{
    auto loan = std::make_shared<Loan>(pool, kind, generation, std::move(command));
    BiliLiveCommandBase* const lent = loan->command.get();
    command_ = std::shared_ptr<BiliLiveCommandBase>(std::move(loan), lent);
    lent->lease_ = command_;
}
