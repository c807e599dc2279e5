#pragma once

#include "MessageMatcher.h"

#include <functional>
#include <utility>

// The text contains the string the source gives at the moment of the match
// (the AI wake word, which may change at any time). An empty string is in
// every text.
class DynamicContainsMatcher final : public MessageMatcher {
public:
    explicit DynamicContainsMatcher(std::function<std::string()> source) : source_(std::move(source)) {}
    bool Match(const std::string& text) const override
    {
        return text.find(source_ ? source_() : std::string()) != std::string::npos;
    }
    std::string Describe() const override { return "Contains dynamic substring"; }

private:
    std::function<std::string()> source_;
};
