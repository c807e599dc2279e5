#pragma once

#include <string>

// The AI reply settings of the robot account.
struct OpenAIConfig {
    bool enable = false;
    std::string wakeWord = "小爱同学";
    std::string systemPrompt = "You are a helpful assistant.";
};
