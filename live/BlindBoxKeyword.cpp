#include "BlindBoxKeyword.h"

#include <string_view>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The ASCII number before `suffix`: 1 to 9 from one digit, 10 to 99 from two
// digits of which the first is not 0; -1 for anything else.
int NumberBefore(const std::string& text, std::string_view suffix)
{
    if (text.size() <= suffix.size()) return -1;
    if (std::string_view(text).substr(text.size() - suffix.size()) != suffix) return -1;
    const std::string_view prefix = std::string_view(text).substr(0, text.size() - suffix.size());
    if (prefix.size() == 1 && prefix[0] >= '1' && prefix[0] <= '9') return prefix[0] - '0';
    if (prefix.size() == 2 && prefix[0] >= '1' && prefix[0] <= '9' && IsDigit(prefix[1]))
        return (prefix[0] - '0') * 10 + (prefix[1] - '0');
    return -1;
}

}  // namespace

int ParseBlindBoxDay(const std::string& text)
{
    const int day = NumberBefore(text, "日盲盒");
    return day >= 1 && day <= 31 ? day : -1;
}

int ParseBlindBoxMonth(const std::string& text)
{
    const int month = NumberBefore(text, "月盲盒");
    return month >= 1 && month <= 12 ? month : -1;
}
