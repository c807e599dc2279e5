#include "RecordedRequest.h"

#include <algorithm>
#include <cctype>

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> FindFirst(const FieldList& fields, const std::string& key)
{
    for (const auto& [name, value] : fields)
        if (name == key) return value;
    return std::nullopt;
}

}  // namespace

FieldList DecodeUrlEncoded(const std::string& text)
{
    FieldList fields;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            if (eq == std::string::npos)
                fields.emplace_back(Unescape(pair), "");
            else
                fields.emplace_back(Unescape(pair.substr(0, eq)), Unescape(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return fields;
}

std::optional<std::string> RecordedRequest::Header(const std::string& name) const
{
    for (const auto& [field, value] : headers)
        if (SameName(field, name)) return value;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::Headers(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [field, value] : headers)
        if (SameName(field, name)) values.push_back(value);
    return values;
}

std::optional<std::string> RecordedRequest::Query(const std::string& key) const { return FindFirst(query, key); }

std::optional<std::string> RecordedRequest::Form(const std::string& key) const { return FindFirst(form, key); }

void RecordedRequest::Parse()
{
    const size_t mark = target.find('?');
    path = target.substr(0, mark);
    rawQuery = mark == std::string::npos ? "" : target.substr(mark + 1);
    query = DecodeUrlEncoded(rawQuery);

    std::string type = Header("Content-Type").value_or("");
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    form = type.rfind("application/x-www-form-urlencoded", 0) == 0 ? DecodeUrlEncoded(body) : FieldList{};
}
