#pragma once

// The uploader's in-memory queue of live-message lines, bounded in lines and
// bytes. Producers are the robot thread and the packet-decoding workers; the
// one consumer is the uploader's worker, which takes batches bounded in lines
// and (roughly) bytes. Lines that do not fit are dropped: uploading is best
// effort and must never hold up the live path.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class LogUploadQueue {
public:
    static constexpr std::size_t kMaxLines = 20000;
    static constexpr std::size_t kMaxBytes = 0x2000000;  // 32 MiB of queued text
    static constexpr std::size_t kBatchLines = 500;
    static constexpr std::size_t kBatchBytes = 0x7FFFF;  // taking stops once more than this was taken

    // Appends one line with its enqueue time (ms since 1970) and wakes the
    // consumer; false when the line would exceed either bound.
    bool Enqueue(std::string_view line, std::int64_t enqueuedAtMs);

    // Waits up to `wait` until a line is queued or `running` is false, then
    // moves the oldest lines into `lines` / `times` (appended) until the
    // batch holds kBatchLines lines or more than kBatchBytes bytes; the line
    // that crosses the byte bound is still taken. False when nothing was taken.
    bool TakeBatch(std::vector<std::string>& lines, std::vector<std::int64_t>& times, std::chrono::milliseconds wait,
                   const std::atomic<bool>& running);

    // Takes and releases the lock, then wakes every waiter: a waiter that
    // checks a flag cleared before this call cannot miss the wake-up.
    void WakeAll();

    std::size_t Lines() const;
    std::size_t Bytes() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    std::deque<std::int64_t> times_;
    std::size_t bytes_ = 0;
};
