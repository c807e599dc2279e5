#pragma once

// A collection that holds its own mutex for the whole of every operation.
// Readers that iterate take a Snapshot() or drain with TakeAll().

#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

template <typename C>
class LockedContainer {
public:
    using value_type = typename C::value_type;

    LockedContainer() = default;
    LockedContainer(const LockedContainer&) = delete;
    LockedContainer& operator=(const LockedContainer&) = delete;

    // Sequences: appends a whole range under one lock, growing capacity once.
    template <typename Range>
    void AddRange(Range&& range)
    {
        if (std::empty(range)) return;
        std::lock_guard lock(mutex_);
        const auto needed = items_.size() + std::size(range);
        if (items_.capacity() < needed) items_.reserve(needed);
        for (auto& item : range) items_.push_back(std::move(item));
    }

    C TakeAll()
    {
        C taken;
        std::lock_guard lock(mutex_);
        taken.swap(items_);
        return taken;
    }

    // Maps: runs `update` on the key's value (created empty when absent).
    template <typename Callback>
    void Update(const std::string& key, Callback&& update)
    {
        std::function<void(typename C::mapped_type&)> callback(std::forward<Callback>(update));
        std::lock_guard lock(mutex_);
        callback(items_[key]);
    }

    // Sets: true when the value was not there before.
    bool Insert(const value_type& value)
    {
        std::lock_guard lock(mutex_);
        return items_.insert(value).second;
    }

    void PushBack(const value_type& value)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(value);
    }

    C Snapshot() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }

    std::size_t Size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    bool IsEmpty() const
    {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    void Clear()
    {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    mutable std::mutex mutex_;
    C items_;
};
