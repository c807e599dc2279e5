#pragma once

#include "MessageMatcher.h"

#include <utility>
#include <vector>

// The text equals one of the keywords; an empty list never matches.
class MultiKeywordMatcher final : public MessageMatcher {
public:
    explicit MultiKeywordMatcher(std::vector<std::string> keywords) : keywords_(std::move(keywords)) {}
    bool Match(const std::string& text) const override;
    std::string Describe() const override;

private:
    std::vector<std::string> keywords_;
};
