#pragma once

// The hooks through which the live-message commands reach the layers above
// them (the window's live danmaku list, the maker's chat service). The
// application fills them once at start-up, before the robot runs; an unset
// hook means "not there": nothing is shown, no chat request is made.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace CommandSinks {

// A chat answer of the maker's server as the AI reply reads it.
struct ChatReply {
    int code = 0;  // 200 success
    std::string message;
    std::string data;  // JSON text
};

struct ChatRequest {
    std::uint64_t uid = 0;  // the robot account
    std::string userName;
    std::string roomId;  // decimal
    std::string systemPrompt;
    std::string wakeWord;
    std::string content;
};

// Called once, on any thread, with the answer or nothing when none came.
using ChatCompletion = std::function<void(std::optional<ChatReply>)>;

// (sender name, danmaku text, guard level): one row for the live danmaku list.
void SetShowDanmakuHook(std::function<void(const std::string&, const std::string&, std::uint32_t)> hook);
// Sends one chat request and returns at once.
void SetSendChatHook(std::function<void(const ChatRequest&, ChatCompletion)> hook);

// Used by the commands.
void ShowDanmaku(const std::string& uname, const std::string& text, std::uint32_t guardLevel);
// False when the hook is not set (the completion is then never called).
bool SendChat(const ChatRequest& request, ChatCompletion completion);

}  // namespace CommandSinks
