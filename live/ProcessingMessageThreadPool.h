#pragma once

// Turns each decoded live message into one task run on the shared worker
// pool: the task parses the JSON text, takes a command of the message's kind
// from the EntityPool and lets it parse and execute itself. The robot thread
// only queues. ClearTasks opens a new generation: tasks queued before it
// still parse and take a command, but drop both instead of running them.
//
// Tasks wait in a queue of our own, drained by at most 4 runs on the shared
// pool that take turns with its other work: posting (and waking a worker)
// once per message cost more than decoding the message (see the live
// benchmark). A new run starts only when no run is free to take the queue:
// when a message arrives and none is, or when a run takes a task and leaves
// others behind. A run ends as soon as it finds the queue empty; the next
// message posts a new one, so idle runs sleep in the pool's own wait.
//
// The queue holds at most kMaxQueued messages and kMaxQueuedBytes of their
// text (messages are bounded, BiliApiUtil::kMaxMessage, but 10,000 of the
// largest would still take 640 MiB): past either the oldest are dropped,
// counted, and a WARNING with the count written at most once a second. So is every other line a bad message writes: the rate of the
// stream never becomes the rate of the log.

#include "BiliApiUtil.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class ProcessingMessageThreadPool {
public:
    static ProcessingMessageThreadPool& GetInstance();

    // Queues one message (its text is moved out) and returns at once.
    void AddTask(BiliApiUtil::Message&& message);
    // Raises the generation: every task queued so far is dropped unrun.
    void ClearTasks();
    uint64_t GetGeneration() const { return generation_.load(); }

    static constexpr std::size_t kMaxQueued = 10000;
    static constexpr std::size_t kMaxQueuedBytes = 32u << 20;
    // Messages waiting now, and dropped for the bound since the start.
    std::size_t QueuedCount();
    uint64_t DroppedCount() const { return dropped_.load(); }

    ProcessingMessageThreadPool(const ProcessingMessageThreadPool&) = delete;
    ProcessingMessageThreadPool& operator=(const ProcessingMessageThreadPool&) = delete;

private:
    ProcessingMessageThreadPool();

    struct Task {
        BiliApiUtil::LiveCommand kind;
        std::string text;
        uint64_t generation;  // read when the task was added
    };
    static constexpr std::size_t kMaxRuns = 4;  // the shared pool's size
    static constexpr int kTasksPerTurn = 16;    // then a run queues itself again

    // One run on the shared pool: takes tasks until the queue is empty.
    // It is counted in waiting_ when it starts.
    void Drain();
    // The next task, or false (and the run ends) when the queue is empty.
    // Either way the run stops counting as waiting.
    bool TakeTask(Task& task);
    // Counts a new run (the caller posts it) when no run is free to take
    // the queue and fewer than kMaxRuns exist. queueMutex_ held.
    bool StartRunIfNoneWaiting();
    // The task body; runs on a worker thread and catches everything.
    void ProcessMessage(Task& task);

    std::atomic<uint64_t> generation_{0};
    std::atomic<uint64_t> dropped_{0};
    std::mutex queueMutex_;  // guards the five below
    std::deque<Task> queue_;
    std::size_t queuedBytes_ = 0;  // of the texts in queue_
    std::size_t runs_ = 0;         // runs posted and not yet finished
    std::size_t waiting_ = 0;      // of those, the ones not busy with a task
};
