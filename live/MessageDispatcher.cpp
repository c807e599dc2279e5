#include "MessageDispatcher.h"

#include "Config.h"
#include "DayBlindBoxMatcher.h"
#include "DynamicContainsMatcher.h"
#include "ExactMatcher.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "MonthBlindBoxMatcher.h"
#include "MultiKeywordMatcher.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <mutex>

MessageDispatcher& MessageDispatcher::GetInstance()
{
    static MessageDispatcher dispatcher(Config::GetInstance());
    return dispatcher;
}

MessageDispatcher::MessageDispatcher(Config& config) : handlers_(MakeHandlers(config)) {}

std::vector<MessageHandler> MessageDispatcher::MakeHandlers(Config& config)
{
    // In the order of KeywordCommand.
    std::vector<MessageHandler> handlers;
    handlers.push_back({std::make_unique<ExactMatcher>("抽签"), {}});
    handlers.push_back({std::make_unique<MultiKeywordMatcher>(std::vector<std::string>{"签到", "打卡"}), {}});
    handlers.push_back({std::make_unique<MonthBlindBoxMatcher>(), {}});
    handlers.push_back({std::make_unique<DayBlindBoxMatcher>(), {}});
    handlers.push_back({std::make_unique<ExactMatcher>("今日盲盒"), {}});
    handlers.push_back({std::make_unique<ExactMatcher>("本月盲盒"), {}});
    handlers.push_back(
        {std::make_unique<DynamicContainsMatcher>([&config] { return config.GetOpenAIWakeWord(); }), {}});
    return handlers;
}

void MessageDispatcher::SetHandler(KeywordCommand command, KeywordHandler handler)
{
    std::unique_lock lock(mutex_);
    handlers_.at(static_cast<std::size_t>(command)).handler = std::move(handler);
}

bool MessageDispatcher::Dispatch(const std::string& text, const User& user)
{
    // The matchers are a few string comparisons: they run here, and only the
    // handlers of the rows that match go to the TBB workers. Waking the
    // workers for every danmaku (most match nothing) costs far more than the
    // matching itself.
    std::vector<std::size_t> matched;
    for (std::size_t i = 0; i < handlers_.size(); ++i)
        if (handlers_[i].matcher->Match(text)) matched.push_back(i);
    if (matched.empty()) return true;

    // Copies of the handlers, so that a handler may run while another is replaced.
    std::vector<KeywordHandler> handlers;
    {
        std::shared_lock lock(mutex_);
        handlers.reserve(matched.size());
        for (const std::size_t i : matched) handlers.push_back(handlers_[i].handler);
    }

    auto run = [&](std::size_t k) {
        const MessageMatcher& matcher = *handlers_[matched[k]].matcher;
        if (!handlers[k]) {
            LOG_DEBUG("No handler for keyword command {}: {}", matched[k], matcher.Describe());
            return;
        }
        // One failing handler must not keep the others (or the caller's
        // history row) from running.
        try {
            handlers[k](text, user);
        } catch (const std::exception& e) {
            LOG_THROTTLED(LogLevel::Error, "Keyword handler failed ({}): {}", matcher.Describe(), e.what());
        } catch (...) {
            LOG_THROTTLED(LogLevel::Error, "Keyword handler failed ({}): unknown error", matcher.Describe());
        }
    };
    if (matched.size() == 1) {
        run(0);
        return true;
    }
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::size_t>(0, matched.size(), 1),
        [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
            for (std::size_t k = range.begin(); k != range.end(); ++k) run(k);
        },
        oneapi::tbb::auto_partitioner());
    return true;
}
