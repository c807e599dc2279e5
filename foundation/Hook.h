#pragma once

// A function that an upper layer sets at start-up and a lower layer calls
// from any thread. Setting and calling may overlap: a call copies the
// function under the lock and runs it outside, so the function set when the
// call began runs to its end even if it is replaced meanwhile (also by
// itself), and a hook may set or clear itself or any other hook.
// An empty hook calls nothing.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

template <typename Signature>
class Hook;

template <typename Result, typename... Params>
class Hook<Result(Params...)> {
public:
    using Function = std::function<Result(Params...)>;

    // An empty function clears the hook.
    void Set(Function function)
    {
        auto set = function ? std::make_shared<const Function>(std::move(function)) : nullptr;
        std::lock_guard lock(mutex_);
        function_ = std::move(set);
    }

    void Clear() { Set(nullptr); }

    bool IsSet() const
    {
        std::lock_guard lock(mutex_);
        return function_ != nullptr;
    }

    // For a function without a result: whether one was called. Otherwise its
    // result, or nothing when the hook is empty.
    template <typename... Args>
    auto Call(Args&&... args) const -> std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>
    {
        const auto function = Current();
        if constexpr (std::is_void_v<Result>) {
            if (!function) return false;
            (*function)(std::forward<Args>(args)...);
            return true;
        } else {
            if (!function) return std::nullopt;
            return (*function)(std::forward<Args>(args)...);
        }
    }

    // A copy of the function set now (empty when none), for a caller that
    // makes many calls in a row and takes the lock once for all of them.
    Function Get() const
    {
        const auto function = Current();
        return function ? *function : Function();
    }

    // The result, or `fallback` when the hook is empty.
    template <typename Fallback, typename... Args>
    requires(!std::is_void_v<Result>) Result CallOr(Fallback&& fallback, Args&&... args)
    const
    {
        const auto function = Current();
        if (!function) return Result(std::forward<Fallback>(fallback));
        return (*function)(std::forward<Args>(args)...);
    }

private:
    std::shared_ptr<const Function> Current() const
    {
        std::lock_guard lock(mutex_);
        return function_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const Function> function_;
};
