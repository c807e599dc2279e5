#pragma once

#include "BlindBoxKeyword.h"
#include "MessageMatcher.h"

// "<month>月盲盒" with a month from 1 to 12.
class MonthBlindBoxMatcher final : public MessageMatcher {
public:
    bool Match(const std::string& text) const override { return ParseBlindBoxMonth(text) > 0; }
    std::string Describe() const override { return "月份盲盒匹配 (1-12 月盲盒)"; }
};
