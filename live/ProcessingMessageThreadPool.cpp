#include "ProcessingMessageThreadPool.h"

#include "BiliLiveCommandBase.h"
#include "EntityPool.h"
#include "Logger.h"
#include "SharedThreadPool.h"

#include <boost/asio/post.hpp>
#include <simdjson.h>

#include <chrono>
#include <exception>
#include <memory>

ProcessingMessageThreadPool& ProcessingMessageThreadPool::GetInstance()
{
    // Never destroyed: runs on the shared pool may still be draining while
    // static objects are torn down at exit.
    static ProcessingMessageThreadPool* const instance = new ProcessingMessageThreadPool;
    return *instance;
}

ProcessingMessageThreadPool::ProcessingMessageThreadPool()
{
    LOG_DEBUG("ProcessingMessageThreadPool::ProcessingMessageThreadPool");
}

void ProcessingMessageThreadPool::AddTask(BiliApiUtil::Message&& message)
{
    auto& [kind, text] = message;
    bool startRun = false;
    bool warn = false;
    {
        std::lock_guard lock(queueMutex_);
        if (queue_.size() >= kMaxQueued) {
            // A backlog the commands cannot catch up with: the newest messages matter most.
            queue_.pop_front();
            dropped_.fetch_add(1);
            const auto now = std::chrono::steady_clock::now();
            if (now - lastDropWarning_ >= std::chrono::seconds(1)) {
                lastDropWarning_ = now;
                warn = true;
            }
        }
        queue_.push_back({kind, std::move(text), generation_.load()});
        // A run busy with a command (which may block for seconds) takes
        // nothing new: start one more unless enough runs are free for the queue.
        if (runs_ < kMaxRuns && queue_.size() > waiting_) {
            ++runs_;
            ++waiting_;
            startRun = true;
        }
    }
    if (warn)
        LOG_WARNING("Message queue full ({} messages): {} oldest messages dropped so far", kMaxQueued,
                    dropped_.load());
    if (startRun) boost::asio::post(GetSharedThreadPool(), [this] { Drain(); });
}

std::size_t ProcessingMessageThreadPool::QueuedCount()
{
    std::lock_guard lock(queueMutex_);
    return queue_.size();
}

void ProcessingMessageThreadPool::Drain()
{
    for (int turn = 0; turn < kTasksPerTurn; ++turn) {
        Task task;
        if (!TakeTask(task)) return;
        ProcessMessage(task);
        std::lock_guard lock(queueMutex_);
        ++waiting_;
    }
    // Let the pool's other work in before the next turn.
    boost::asio::post(GetSharedThreadPool(), [this] { Drain(); });
}

bool ProcessingMessageThreadPool::TakeTask(Task& task)
{
    std::lock_guard lock(queueMutex_);
    --waiting_;
    if (queue_.empty()) {
        --runs_;
        return false;
    }
    task = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void ProcessingMessageThreadPool::ClearTasks()
{
    generation_.fetch_add(1);
    LOG_INFO("ProcessingMessageThreadPool::ClearTasks (generation++)");
}

namespace {

// Owns the parser and the text for as long as the command reads the DOM.
struct ParseContext {
    simdjson::dom::parser parser;
    std::string text;
    simdjson::dom::element root;
};

}  // namespace

void ProcessingMessageThreadPool::ProcessMessage(Task& task)
{
    try {
        auto context = std::make_shared<ParseContext>();
        context->text = std::move(task.text);
        if (const auto error = context->parser.parse(context->text).get(context->root)) {
            LOG_ERROR("JSON 解析错误: {}", simdjson::error_message(error));
            return;
        }

        // Back to the pool when the task leaves this block, however it leaves.
        CommandLease command = EntityPool::GetInstance().Acquire(task.kind);
        if (!command) {
            LOG_ERROR("Failed to produce command");
            return;
        }
        // A task of an older generation hands its command back unused.
        if (task.generation != generation_.load()) return;

        command->UpdateTimestamp();
        command->Parse(context->root);
    } catch (const std::exception& e) {
        LOG_ERROR("{}", e.what());
    } catch (...) {
        LOG_ERROR("Unknown error in pipeline");
    }
}
