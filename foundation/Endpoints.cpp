#include "Endpoints.h"

#include "Logger.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// Line and column (both from 1) of the byte at 1-based position `byte`.
std::pair<std::size_t, std::size_t> LineAndColumn(const std::string& text, std::size_t byte)
{
    std::size_t line = 1;
    std::size_t column = 1;
    const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Decimal digits alone, within the 64-bit range.
std::optional<std::int64_t> DigitText(const std::string& text)
{
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

Endpoints& Endpoints::Get()
{
    static Endpoints* instance = [] {
        auto* endpoints = new Endpoints();
        endpoints->LoadFile(kFileName);
        return endpoints;
    }();
    return *instance;
}

void Endpoints::LoadFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::unique_lock lock(mutex_);
        values_ = nlohmann::json::object();
        return;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // Only the position: the parser's own message quotes the file's text,
        // which holds secrets.
        const auto [line, column] = LineAndColumn(text, e.byte);
        LOG_ERROR("{} is not valid JSON (line {}, column {}); built-in endpoints are used", path.string(), line,
                  column);
        parsed = nlohmann::json::object();
    }
    if (!parsed.is_object()) {
        LOG_ERROR("{} is not a JSON object; built-in endpoints are used", path.string());
        parsed = nlohmann::json::object();
    }
    std::unique_lock lock(mutex_);
    values_ = std::move(parsed);
}

void Endpoints::Set(std::string_view key, nlohmann::json value)
{
    std::unique_lock lock(mutex_);
    values_[std::string(key)] = std::move(value);
}

void Endpoints::Reset()
{
    std::unique_lock lock(mutex_);
    values_ = nlohmann::json::object();
}

std::string Endpoints::Text(std::string_view key, std::string_view fallback) const
{
    std::shared_lock lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::string(fallback);
    if (!it->is_string()) {
        LOG_ERROR("endpoints key {} must be a string; the built-in value is used", key);
        return std::string(fallback);
    }
    return it->get<std::string>();
}

std::int64_t Endpoints::Integer(std::string_view key, std::int64_t fallback) const
{
    std::shared_lock lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return it->get<std::int64_t>();
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_string()) {
        if (const auto value = DigitText(it->get<std::string>())) return *value;
    }
    LOG_ERROR("endpoints key {} must be an integer; the built-in value is used", key);
    return fallback;
}

std::int32_t Endpoints::Port(std::string_view key, std::int32_t fallback) const
{
    const std::int64_t port = Integer(key, fallback);
    if (port < 1 || port > 65535) {
        LOG_ERROR("endpoints key {} must be a port from 1 to 65535; the built-in value is used", key);
        return fallback;
    }
    return static_cast<std::int32_t>(port);
}

bool Endpoints::Flag(std::string_view key, bool fallback) const
{
    std::shared_lock lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (!it->is_boolean()) {
        LOG_ERROR("endpoints key {} must be true or false; the built-in value is used", key);
        return fallback;
    }
    return it->get<bool>();
}
