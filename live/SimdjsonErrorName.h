#pragma once

// Names of the JSON library's error codes for log lines, so a code can stand
// as an ordinary argument: LOG_ERROR("Failed to parse userId: {}", error).

#include <fmt/format.h>
#include <simdjson.h>

#include <string_view>

// "NO_SUCH_FIELD" for simdjson::NO_SUCH_FIELD and so on; "Unknown" for a
// value that is no error code of the library.
std::string_view SimdjsonErrorName(simdjson::error_code code);

template <>
struct fmt::formatter<simdjson::error_code> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(simdjson::error_code code, FormatContext& context) const
    {
        return fmt::formatter<std::string_view>::format(SimdjsonErrorName(code), context);
    }
};
