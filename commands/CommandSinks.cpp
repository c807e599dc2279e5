#include "CommandSinks.h"

#include "Hook.h"

namespace CommandSinks {
namespace {

Hook<void(const std::string&, const std::string&, std::uint32_t)>& ShowDanmakuHook()
{
    static auto* const hook = new Hook<void(const std::string&, const std::string&, std::uint32_t)>;
    return *hook;
}

Hook<void(const ChatRequest&, ChatCompletion)>& SendChatHook()
{
    static auto* const hook = new Hook<void(const ChatRequest&, ChatCompletion)>;
    return *hook;
}

}  // namespace

void SetShowDanmakuHook(std::function<void(const std::string&, const std::string&, std::uint32_t)> hook)
{
    ShowDanmakuHook().Set(std::move(hook));
}

void SetSendChatHook(std::function<void(const ChatRequest&, ChatCompletion)> hook)
{
    SendChatHook().Set(std::move(hook));
}

void ShowDanmaku(const std::string& uname, const std::string& text, std::uint32_t guardLevel)
{
    ShowDanmakuHook().Call(uname, text, guardLevel);
}

bool SendChat(const ChatRequest& request, ChatCompletion completion)
{
    return SendChatHook().Call(request, std::move(completion));
}

}  // namespace CommandSinks
