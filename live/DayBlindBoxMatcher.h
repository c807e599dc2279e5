#pragma once

#include "BlindBoxKeyword.h"
#include "MessageMatcher.h"

// "<day>日盲盒" with a day from 1 to 31.
class DayBlindBoxMatcher final : public MessageMatcher {
public:
    bool Match(const std::string& text) const override { return ParseBlindBoxDay(text) > 0; }
    std::string Describe() const override { return "日期盲盒匹配 (1-31 日盲盒)"; }
};
