#include "TemplateText.h"

#include <vector>

std::optional<std::string> RenderTemplate(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    const std::vector<std::string_view> arguments(args);
    enum class Indexing { Unknown, Automatic, Numbered } indexing = Indexing::Unknown;
    std::size_t nextAutomatic = 0;
    std::string out;
    out.reserve(pattern.size());

    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '}') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
                out.push_back('}');
                i += 2;
                continue;
            }
            return std::nullopt;  // a lone closing brace
        }
        if (c != '{') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out.push_back('{');
            i += 2;
            continue;
        }

        // A placeholder: "{" [index] [":"] "}".
        std::size_t j = i + 1;
        std::size_t index = 0;
        bool numbered = false;
        if (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
            numbered = true;
            if (pattern[j] == '0') {
                ++j;  // "0" alone; "00" or "01" are not indexes
            } else {
                while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
                    index = index * 10 + static_cast<std::size_t>(pattern[j] - '0');
                    if (index > arguments.size()) return std::nullopt;
                    ++j;
                }
            }
        }
        if (j < pattern.size() && pattern[j] == ':') ++j;  // an empty format spec only
        if (j >= pattern.size() || pattern[j] != '}') return std::nullopt;

        if (numbered) {
            if (indexing == Indexing::Automatic) return std::nullopt;
            indexing = Indexing::Numbered;
        } else {
            if (indexing == Indexing::Numbered) return std::nullopt;
            indexing = Indexing::Automatic;
            index = nextAutomatic++;
        }
        if (index >= arguments.size()) return std::nullopt;
        out.append(arguments[index]);
        i = j + 1;
    }
    return out;
}
