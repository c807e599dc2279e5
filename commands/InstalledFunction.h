#pragma once

// A function that an upper layer installs at start-up and this layer calls
// from any thread. Installing and calling may overlap: a call works on the
// function installed when it began, outside the lock.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

template <typename Signature>
class InstalledFunction {
public:
    using Function = std::function<Signature>;

    void Install(Function function)
    {
        auto installed = function ? std::make_shared<const Function>(std::move(function)) : nullptr;
        std::lock_guard lock(mutex_);
        function_ = std::move(installed);
    }

    // False when nothing is installed (then nothing is called).
    template <typename... Args>
    bool Call(Args&&... args) const
    {
        std::shared_ptr<const Function> function;
        {
            std::lock_guard lock(mutex_);
            function = function_;
        }
        if (!function) return false;
        (*function)(std::forward<Args>(args)...);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Function> function_;
};
