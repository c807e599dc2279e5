#include "ProcessingMessageThreadPool.h"

#include "BiliLiveCommandBase.h"
#include "EntityPool.h"
#include "Logger.h"
#include "SharedThreadPool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <simdjson.h>

#include <exception>
#include <memory>

ProcessingMessageThreadPool& ProcessingMessageThreadPool::GetInstance()
{
    static ProcessingMessageThreadPool instance;
    return instance;
}

ProcessingMessageThreadPool::ProcessingMessageThreadPool()
{
    LOG_DEBUG("ProcessingMessageThreadPool::ProcessingMessageThreadPool");
}

ProcessingMessageThreadPool::~ProcessingMessageThreadPool()
{
    stopped_ = true;
}

void ProcessingMessageThreadPool::AddTask(BiliApiUtil::Message&& message)
{
    if (stopped_) return;
    const uint64_t generation = generation_.load();
    auto& [kind, text] = message;
    boost::asio::co_spawn(GetSharedThreadPool().get_executor(), ProcessMessage(kind, std::move(text), generation),
                          boost::asio::detached);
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

boost::asio::awaitable<void> ProcessingMessageThreadPool::ProcessMessage(BiliApiUtil::LiveCommand kind,
                                                                         std::string text, uint64_t generation)
{
    try {
        auto context = std::make_shared<ParseContext>();
        context->text = std::move(text);
        if (const auto error = context->parser.parse(context->text).get(context->root)) {
            LOG_ERROR("JSON 解析错误: {}", simdjson::error_message(error));
            co_return;
        }

        std::shared_ptr<BiliLiveCommandBase> command = EntityPool::GetInstance().Acquire(kind);
        if (!command) {
            LOG_ERROR("Failed to produce command");
            co_return;
        }
        // A task of an older generation drops its command unused.
        if (generation != generation_.load()) co_return;

        command->UpdateTimestamp();
        command->Parse(context->root);
    } catch (const std::exception& e) {
        LOG_ERROR("{}", e.what());
    } catch (...) {
        LOG_ERROR("Unknown error in pipeline");
    }
}
