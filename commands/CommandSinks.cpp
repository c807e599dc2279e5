#include "CommandSinks.h"

#include <mutex>
#include <shared_mutex>

namespace CommandSinks {
namespace {

struct Hooks {
    std::shared_mutex mutex;
    std::function<void(const std::string&, const std::string&, std::uint32_t)> danmakuShown;
    std::function<void(const ChatRequest&, ChatCompletion)> chatSender;
};

Hooks& TheHooks()
{
    static Hooks hooks;
    return hooks;
}

// A copy of one hook, taken under the lock and called outside it.
template <typename Hook>
Hook Copy(Hook Hooks::*member)
{
    Hooks& hooks = TheHooks();
    std::shared_lock lock(hooks.mutex);
    return hooks.*member;
}

template <typename Hook>
void Store(Hook Hooks::*member, Hook hook)
{
    Hooks& hooks = TheHooks();
    std::unique_lock lock(hooks.mutex);
    hooks.*member = std::move(hook);
}

}  // namespace

void SetDanmakuShown(std::function<void(const std::string&, const std::string&, std::uint32_t)> hook)
{
    Store(&Hooks::danmakuShown, std::move(hook));
}

void SetChatSender(std::function<void(const ChatRequest&, ChatCompletion)> hook)
{
    Store(&Hooks::chatSender, std::move(hook));
}

void ShowDanmaku(const std::string& uname, const std::string& text, std::uint32_t guardLevel)
{
    if (auto hook = Copy(&Hooks::danmakuShown)) hook(uname, text, guardLevel);
}

bool SendChat(const ChatRequest& request, ChatCompletion completion)
{
    auto hook = Copy(&Hooks::chatSender);
    if (!hook) return false;
    hook(request, std::move(completion));
    return true;
}

}  // namespace CommandSinks
