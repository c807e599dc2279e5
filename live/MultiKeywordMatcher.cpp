#include "MultiKeywordMatcher.h"

#include <algorithm>

bool MultiKeywordMatcher::Match(const std::string& text) const
{
    return std::find(keywords_.begin(), keywords_.end(), text) != keywords_.end();
}

std::string MultiKeywordMatcher::Describe() const
{
    std::string description = "Any of: ";
    for (std::size_t i = 0; i < keywords_.size(); ++i) {
        if (i > 0) description += ", ";
        description += "\"" + keywords_[i] + "\"";
    }
    return description;
}
