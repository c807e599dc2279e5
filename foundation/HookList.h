#pragma once

// Functions that upper layers add at start-up and a lower layer calls, each
// in the order added, from any thread. Like Hook, a call copies the list
// under the lock and runs it outside: a function added or a list cleared
// during a call takes effect from the next call on.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <typename Signature>
class HookList;

template <typename... Params>
class HookList<void(Params...)> {
public:
    using Function = std::function<void(Params...)>;

    // An empty function is not added.
    void Add(Function function)
    {
        if (!function) return;
        auto added = std::make_shared<const Function>(std::move(function));
        std::lock_guard lock(mutex_);
        functions_.push_back(std::move(added));
    }

    void Clear()
    {
        std::lock_guard lock(mutex_);
        functions_.clear();
    }

    // Calls each function in the order added (the arguments are passed to
    // each as they are, never moved from).
    template <typename... Args>
    void Call(Args&&... args) const
    {
        std::vector<std::shared_ptr<const Function>> functions;
        {
            std::lock_guard lock(mutex_);
            functions = functions_;
        }
        for (const auto& function : functions) (*function)(args...);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const Function>> functions_;
};
