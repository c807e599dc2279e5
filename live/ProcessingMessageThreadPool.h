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
// benchmark).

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
    static constexpr std::chrono::microseconds kLinger{100};

    // One run on the shared pool: takes tasks until the queue is empty.
    // It is counted in waiting_ when it starts.
    void Drain();
    // The next task, or false (and the run ends) once none came for kLinger.
    // Either way the run stops counting as waiting.
    bool TakeTask(Task& task);
    // The task body; runs on a worker thread and catches everything.
    void ProcessMessage(Task& task);

    std::atomic<uint64_t> generation_{0};
    std::mutex queueMutex_;     // guards the three below
    std::deque<Task> queue_;
    std::size_t runs_ = 0;      // runs posted and not yet finished
    std::size_t waiting_ = 0;   // of those, the ones not busy with a task
};
