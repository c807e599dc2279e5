#pragma once

// Turns each decoded live message into one task on the shared worker pool:
// the task parses the JSON text, takes a command of the message's kind from
// the EntityPool and lets it parse and execute itself. The robot thread only
// queues. ClearTasks opens a new generation: tasks queued before it still
// parse and take a command, but drop both instead of running them.

#include "BiliApiUtil.h"

#include <utility>  // before awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <string>

class ProcessingMessageThreadPool {
public:
    static ProcessingMessageThreadPool& GetInstance();
    ~ProcessingMessageThreadPool();

    // Queues one message (its text is moved out) and returns at once.
    void AddTask(BiliApiUtil::Message&& message);
    // Raises the generation: every task queued so far is dropped unrun.
    void ClearTasks();
    uint64_t GetGeneration() const { return generation_.load(); }

    ProcessingMessageThreadPool(const ProcessingMessageThreadPool&) = delete;
    ProcessingMessageThreadPool& operator=(const ProcessingMessageThreadPool&) = delete;

private:
    ProcessingMessageThreadPool();

    // The task body; runs on a worker thread and catches everything.
    boost::asio::awaitable<void> ProcessMessage(BiliApiUtil::LiveCommand kind, std::string text,
                                                uint64_t generation);

    std::atomic<bool> stopped_{false};
    std::atomic<uint64_t> generation_{0};
};
