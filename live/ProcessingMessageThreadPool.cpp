#include "ProcessingMessageThreadPool.h"

#include "BiliLiveCommandBase.h"
#include "EntityPool.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "SharedThreadPool.h"

#include <simdjson.h>
#include <boost/asio/post.hpp>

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
    bool dropped = false;
    {
        std::lock_guard lock(queueMutex_);
        // A backlog the commands cannot catch up with: the newest messages matter most.
        while (!queue_.empty() && (queue_.size() >= kMaxQueued || queuedBytes_ + text.size() > kMaxQueuedBytes)) {
            queuedBytes_ -= queue_.front().text.size();
            queue_.pop_front();
            dropped_.fetch_add(1);
            dropped = true;
        }
        queuedBytes_ += text.size();
        queue_.push_back({kind, std::move(text), generation_.load()});
        // A run not busy with a command will take it; otherwise start one.
        // (A run that takes a task and leaves others queued starts the next
        // run itself, so one slow command never holds up the queue.) One
        // wake-up per burst of messages, not one per message.
        startRun = StartRunIfNoneWaiting();
    }
    if (dropped)
        LOG_THROTTLED(LogLevel::Warning,
                      "Message queue full ({} messages or {} bytes): {} oldest messages dropped so far", kMaxQueued,
                      kMaxQueuedBytes, dropped_.load());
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
    queuedBytes_ -= queue_.front().text.size();
    task = std::move(queue_.front());
    queue_.pop_front();
    if (!queue_.empty() && StartRunIfNoneWaiting()) boost::asio::post(GetSharedThreadPool(), [this] { Drain(); });
    return true;
}

bool ProcessingMessageThreadPool::StartRunIfNoneWaiting()
{
    if (waiting_ > 0 || runs_ >= kMaxRuns) return false;
    ++runs_;
    ++waiting_;
    return true;
}

void ProcessingMessageThreadPool::ClearTasks()
{
    generation_.fetch_add(1);
    LOG_INFO("ProcessingMessageThreadPool::ClearTasks (generation++)");
}

namespace {

// A parser kept by each worker thread: setting up a parser's buffers costs
// more than parsing most messages. One that grew for a huge message is let
// go rather than kept for good.
constexpr std::size_t kMaxKeptParserCapacity = 1 << 20;  // bytes of text

class ThreadParser {
public:
    ThreadParser() : parser_(spare_ ? std::move(spare_) : std::make_unique<simdjson::dom::parser>()) {}
    ~ThreadParser()
    {
        if (parser_->capacity() <= kMaxKeptParserCapacity) spare_ = std::move(parser_);
    }
    ThreadParser(const ThreadParser&) = delete;
    ThreadParser& operator=(const ThreadParser&) = delete;

    simdjson::dom::parser& Get() { return *parser_; }

private:
    // Empty while in use, so a nested parse on the thread gets a parser of its own.
    static thread_local std::unique_ptr<simdjson::dom::parser> spare_;
    std::unique_ptr<simdjson::dom::parser> parser_;
};

thread_local std::unique_ptr<simdjson::dom::parser> ThreadParser::spare_;

}  // namespace

void ProcessingMessageThreadPool::ProcessMessage(Task& task)
{
    try {
        // The parser and the text outlive the command's use of the DOM.
        ThreadParser parser;
        const std::string text = std::move(task.text);
        simdjson::dom::element root;
        if (const auto error = parser.Get().parse(text).get(root)) {
            LOG_THROTTLED(LogLevel::Error, "JSON 解析错误: {}", simdjson::error_message(error));
            return;
        }

        // Back to the pool when the task leaves this block, however it leaves.
        CommandLease command = EntityPool::GetInstance().Acquire(task.kind);
        if (!command) {
            LOG_THROTTLED(LogLevel::Error, "Failed to produce command");
            return;
        }
        // A task of an older generation hands its command back unused.
        if (task.generation != generation_.load()) return;

        command->UpdateTimestamp();
        command->Parse(root);
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "{}", e.what());
    } catch (...) {
        LOG_THROTTLED(LogLevel::Error, "Unknown error in pipeline");
    }
}
