#pragma once

#include <string>

// Decides whether a danmaku text is one keyword command. Texts are compared
// as UTF-8 bytes, without trimming or case folding. Never throws.
class MessageMatcher {
public:
    virtual ~MessageMatcher() = default;
    virtual bool Match(const std::string& text) const = 0;
    // For people reading logs or a debugger; the program does not use it.
    virtual std::string Describe() const = 0;
};
