#include "LogUploader.h"

LogUploader& LogUploader::GetInstance()
{
    static LogUploader instance;
    return instance;
}

void LogUploader::Submit(std::string_view line)
{
    if (hasObserver_.load(std::memory_order_acquire)) {
        std::shared_ptr<const Observer> observer;
        {
            std::lock_guard lock(observerMutex_);
            observer = observer_;
        }
        if (observer) (*observer)(line);
    }
    if (!enabled_.load(std::memory_order_relaxed) || line.empty()) return;
}

void LogUploader::SetObserver(Observer observer)
{
    std::lock_guard lock(observerMutex_);
    observer_ = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
    hasObserver_.store(observer_ != nullptr, std::memory_order_release);
}
