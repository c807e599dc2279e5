#pragma once

#include "MessageMatcher.h"

#include <utility>

// The text equals the keyword.
class ExactMatcher final : public MessageMatcher {
public:
    explicit ExactMatcher(std::string keyword) : keyword_(std::move(keyword)) {}
    bool Match(const std::string& text) const override { return text == keyword_; }
    std::string Describe() const override { return "Exact match: \"" + keyword_ + "\""; }

private:
    std::string keyword_;
};
