#include "Url.h"

#include "LogThrottle.h"
#include "Logger.h"
#include "WbiSign.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <limits>

std::string UrlEncode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else if (c == ' ') {
            out += "%20";
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            // Two bytes read as a signed hex number; one leading digit is
            // enough, and both bytes are consumed either way.
            const char digits[3] = {text[i + 1], text[i + 2], '\0'};
            char* end = nullptr;
            const long value = std::strtol(digits, &end, 16);
            if (end != digits) {
                out.push_back(static_cast<char>(value & 0xFF));
                i += 2;
            } else {
                out.push_back('%');
            }
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Url::Url() = default;

Url::Url(std::string host, std::int32_t port, std::string path, const ParamList& params)
    : scheme_(port == 80 ? "http" : "https"),
      host_(std::move(host)),
      port_(port),
      path_(std::move(path))
{
    InsertFirstWins(params);
}

void Url::InsertFirstWins(const ParamList& params)
{
    for (const auto& [name, value] : params) params_.emplace(name, value);
}

void Url::SetParams(const ParamList& params)
{
    params_.clear();
    InsertFirstWins(params);
}

std::string Url::GetQueryString() const
{
    std::string query;
    for (const auto& [name, value] : params_) {
        if (query.empty()) {
            query = fmt::format("{}={}", UrlEncode(name), UrlEncode(value));
        } else {
            query = fmt::format("{}&{}={}", query, UrlEncode(name), UrlEncode(value));
        }
    }
    return query;
}

std::string Url::GetTargetWithQuery() const
{
    if (params_.empty()) return path_;
    return fmt::format("{}?{}", path_, GetQueryString());
}

std::string Url::GetTargetWithWbiParamSafeQuery(const std::string& mixKey) const
{
    if (params_.empty()) return path_;
    return fmt::format("{}?{}", path_, BuildWbiQuery(params_, mixKey));
}

std::string Url::ToString() const { return fmt::format("{}:{}{}", host_, port_, GetTargetWithQuery()); }

void Url::ParseQuery(std::string_view query)
{
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view item = query.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                params_[UrlDecode(item)] = "";
            } else {
                params_[UrlDecode(item.substr(0, eq))] = UrlDecode(item.substr(eq + 1));
            }
        }
        start = end + 1;
    }
}

bool Url::Parse(std::string_view text)
{
    if (text.empty()) {
        LOG_THROTTLED(LogLevel::Error, "URL 为空，无法解析");
        return false;
    }
    scheme_.clear();
    port_ = -1;

    std::string_view rest = text;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    } else {
        fragment_.clear();
    }

    params_.clear();
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        ParseQuery(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    const auto separator = rest.find("://");
    if (rest.size() >= 3 && separator != std::string_view::npos) {
        scheme_ = std::string(rest.substr(0, separator));
        for (char& c : scheme_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest = rest.substr(separator + 3);
    } else {
        scheme_ = "http";
    }

    std::string_view authority = rest;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        path_ = std::string(rest.substr(slash));
        authority = rest.substr(0, slash);
    } else {
        path_ = "/";
    }
    if (authority.empty()) {
        LOG_THROTTLED(LogLevel::Error, "URL 缺少主机部分，无法解析");
        return false;
    }
    if (const auto at = authority.find('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    const auto colon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    const bool bracketedWithoutPort =
        !authority.empty() && authority.front() == '[' && (bracket == std::string_view::npos || colon < bracket);
    if (colon == std::string_view::npos || bracketedWithoutPort) {
        host_ = std::string(authority);
        port_ = scheme_ == "https" ? 443 : 80;
        return true;
    }

    host_ = std::string(authority.substr(0, colon));
    const std::string_view portText = authority.substr(colon + 1);
    if (portText.empty()) {
        LOG_THROTTLED(LogLevel::Error, "URL 端口部分为空，无法解析");
        return false;
    }
    std::uint64_t port = 0;
    std::size_t digits = 0;
    while (digits < portText.size() && std::isdigit(static_cast<unsigned char>(portText[digits]))) {
        port = port * 10 + static_cast<std::uint64_t>(portText[digits] - '0');
        ++digits;
        if (port > std::numeric_limits<std::uint32_t>::max()) break;
    }
    if (digits == 0 || port > std::numeric_limits<std::uint32_t>::max()) {
        LOG_THROTTLED(LogLevel::Error, "URL 端口部分非数字，无法解析");
        return false;
    }
    port_ = static_cast<std::int32_t>(port);
    return true;
}

namespace {

// Joins `directory` + `relative`, applying "." and ".." segments.
std::string MergePath(std::string_view directory, std::string_view relative)
{
    const std::string combined = std::string(directory) + std::string(relative);
    std::vector<std::string_view> kept;
    std::string_view rest = combined;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    if (kept.empty()) return "/";
    std::string path;
    for (const auto segment : kept) {
        path += '/';
        path += segment;
    }
    if (!relative.empty() && relative.back() == '/') path += '/';
    return path;
}

}  // namespace

Url Url::Resolve(const Url& base, std::string_view location)
{
    if (location.empty()) return base;

    if (location.size() >= 3 && location.find("://") != std::string_view::npos) {
        Url absolute;
        if (absolute.Parse(location)) return absolute;
    }
    if (location.substr(0, 2) == "//") {
        Url schemeRelative;
        if (schemeRelative.Parse(fmt::format("{}:{}", base.scheme_, location))) return schemeRelative;
    }

    Url result = base;
    std::string_view rest = location;
    std::string fragment;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    bool hasQuery = false;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        hasQuery = true;
        rest = rest.substr(0, question);
    }

    std::string path;
    if (!rest.empty() && rest.front() == '/') {
        path = std::string(rest);
    } else {
        // A session's base path may still carry its query; the directory
        // is taken from the path before it.
        std::string_view basePath = base.path_;
        basePath = basePath.substr(0, basePath.find('?'));
        const auto lastSlash = basePath.rfind('/');
        const std::string_view directory =
            lastSlash == std::string_view::npos ? std::string_view("/") : basePath.substr(0, lastSlash + 1);
        path = MergePath(directory, rest);
    }
    result.path_ = path.empty() ? "/" : path;
    result.fragment_ = fragment;
    result.params_.clear();
    if (hasQuery) result.ParseQuery(query);
    return result;
}
