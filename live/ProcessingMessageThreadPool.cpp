#include "ProcessingMessageThreadPool.h"

#include "BiliLiveCommandBase.h"
#include "EntityPool.h"
#include "Logger.h"
#include "SharedThreadPool.h"

#include <boost/asio/post.hpp>
#include <simdjson.h>

#include <chrono>
#include <exception>
#include <thread>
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
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back({kind, std::move(text), generation_.load()});
        // A run busy with a command (which may block for seconds) takes
        // nothing new: start one more unless enough runs are free for the queue.
        if (runs_ < kMaxRuns && queue_.size() > waiting_) {
            ++runs_;
            ++waiting_;
            startRun = true;
        }
    }
    if (startRun) boost::asio::post(GetSharedThreadPool(), [this] { Drain(); });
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
    // The messages of one frame arrive microseconds apart: a run that finds
    // the queue empty waits a moment for the next one before it ends, which
    // costs less than putting the worker to sleep and waking it again.
    const auto lingerUntil = std::chrono::steady_clock::now() + kLinger;
    for (;;) {
        {
            std::lock_guard lock(queueMutex_);
            if (!queue_.empty()) {
                task = std::move(queue_.front());
                queue_.pop_front();
                --waiting_;
                return true;
            }
            if (std::chrono::steady_clock::now() >= lingerUntil) {
                --waiting_;
                --runs_;
                return false;
            }
        }
        std::this_thread::yield();
    }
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

        std::shared_ptr<BiliLiveCommandBase> command = EntityPool::GetInstance().Acquire(task.kind);
        if (!command) {
            LOG_ERROR("Failed to produce command");
            return;
        }
        // A task of an older generation drops its command unused.
        if (task.generation != generation_.load()) return;

        command->UpdateTimestamp();
        command->Parse(context->root);
    } catch (const std::exception& e) {
        LOG_ERROR("{}", e.what());
    } catch (...) {
        LOG_ERROR("Unknown error in pipeline");
    }
}
