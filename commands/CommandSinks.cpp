#include "CommandSinks.h"

#include "InstalledFunction.h"

namespace CommandSinks {
namespace {

InstalledFunction<void(const std::string&, const std::string&, std::uint32_t)>& DanmakuShown()
{
    static auto* const installed = new InstalledFunction<void(const std::string&, const std::string&, std::uint32_t)>;
    return *installed;
}

InstalledFunction<void(const ChatRequest&, ChatCompletion)>& ChatSender()
{
    static auto* const installed = new InstalledFunction<void(const ChatRequest&, ChatCompletion)>;
    return *installed;
}

}  // namespace

void SetDanmakuShown(std::function<void(const std::string&, const std::string&, std::uint32_t)> hook)
{
    DanmakuShown().Install(std::move(hook));
}

void SetChatSender(std::function<void(const ChatRequest&, ChatCompletion)> hook)
{
    ChatSender().Install(std::move(hook));
}

void ShowDanmaku(const std::string& uname, const std::string& text, std::uint32_t guardLevel)
{
    DanmakuShown().Call(uname, text, guardLevel);
}

bool SendChat(const ChatRequest& request, ChatCompletion completion)
{
    return ChatSender().Call(request, std::move(completion));
}

}  // namespace CommandSinks
