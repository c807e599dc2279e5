#pragma once

// The interface of a live-message command. The parsing pool borrows one from
// the EntityPool per message (a CommandLease), stamps it and calls
// Parse(root), which reads the message and calls Execute(); the command goes
// back to the pool when the lease ends, after Parse has returned, however it
// ended. Commands are pooled per kind and reused, so Parse first gives every
// member of the class the value of a new object.

#include "BiliApiUtil.h"
#include "Clock.h"

#include <simdjson.h>
#include <boost/noncopyable.hpp>

#include <chrono>
#include <memory>
#include <string>

class BiliLiveCommandBase : public std::enable_shared_from_this<BiliLiveCommandBase>, private boost::noncopyable {
public:
    using LiveCommand = BiliApiUtil::LiveCommand;
    // A command idle longer than this is not reused.
    static constexpr std::chrono::minutes kIdleLimit{5};

    BiliLiveCommandBase();
    virtual ~BiliLiveCommandBase() = default;

    // One line describing the message the command holds, for the log.
    virtual std::string ToString() const = 0;
    // `root` is the parsed message (the object holding "cmd"); it stays valid
    // until Parse returns. True when the message was read and executed.
    virtual bool Parse(const simdjson::dom::element& root) = 0;
    virtual void Execute() = 0;
    // The kind under which the command is pooled: each class reports its own.
    virtual LiveCommand GetCommandType() const;

    // True when the last use lies more than 5 minutes back.
    bool IsExpired() const;
    void UpdateTimestamp();
    Clock::SystemTime GetLastUsed() const { return lastUsed_; }

protected:
    // The Parse of commands whose message carries nothing they read.
    bool ParseWithoutPayload();
    // For work that goes on after Parse returns (a request's completion): a
    // pointer that keeps the command alive and, while it is lent, keeps it
    // out of the pool until the last such pointer is dropped. A command made
    // outside the pool just shares its own ownership. Raises std::bad_weak_ptr
    // when the object is not owned by a shared pointer.
    std::shared_ptr<BiliLiveCommandBase> ShareLease();

private:
    friend class CommandLease;

    Clock::SystemTime lastUsed_;                // system clock; touched only by the command's current holder
    std::weak_ptr<BiliLiveCommandBase> lease_;  // the lease it is lent under, if any; set by CommandLease
};
