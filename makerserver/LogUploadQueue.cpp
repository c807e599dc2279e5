#include "LogUploadQueue.h"

bool LogUploadQueue::Enqueue(std::string_view line, std::int64_t enqueuedAtMs)
{
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= kMaxLines || line.size() > kMaxBytes - bytes_) return false;
        lines_.emplace_back(line);
        times_.push_back(enqueuedAtMs);
        bytes_ += line.size();
    }
    wake_.notify_one();
    return true;
}

bool LogUploadQueue::TakeBatch(std::vector<std::string>& lines, std::vector<std::int64_t>& times,
                               std::chrono::milliseconds wait, const std::atomic<bool>& running)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, wait, [&] { return !lines_.empty() || !running.load(); });
    if (lines_.empty()) return false;

    std::size_t taken = 0;
    std::size_t takenBytes = 0;
    while (!lines_.empty() && taken < kBatchLines && takenBytes <= kBatchBytes) {
        takenBytes += lines_.front().size();
        bytes_ -= lines_.front().size();
        lines.push_back(std::move(lines_.front()));
        times.push_back(times_.front());
        lines_.pop_front();
        times_.pop_front();
        ++taken;
    }
    return true;
}

void LogUploadQueue::WakeAll()
{
    {
        std::lock_guard lock(mutex_);
    }
    wake_.notify_all();
}

std::size_t LogUploadQueue::Lines() const
{
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::size_t LogUploadQueue::Bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}
