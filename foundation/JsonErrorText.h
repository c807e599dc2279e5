#pragma once

// Why a JSON text could not be read, for a log line. The parser's own
// message quotes the last token it read, which can be part of a secret the
// text holds (a cookie, a login key, an authorization code): a syntax error
// is named by its position only. Other exceptions keep their message: the
// library's name a type or a key of the caller's, never the text's values.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <string>

inline std::string JsonErrorText(const std::exception& e)
{
    if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&e))
        return fmt::format("syntax error at byte {}", syntax->byte);
    return e.what();
}
