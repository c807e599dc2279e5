#pragma once

// Fills the placeholders of a text template that comes from the settings
// (welcome words, follow and share thanks): "{}" takes the arguments in
// order, "{0}", "{1}", ... take them by position, "{{" and "}}" stand for
// single braces. For these templates the result is what fmt::format would
// give. Anything else (a placeholder without an argument, "{}" mixed with
// numbered ones, format specs, a lone brace) gives an empty optional instead
// of an exception; the caller logs it. The result never grows beyond the
// template plus the arguments it names.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

std::optional<std::string> RenderTemplate(std::string_view pattern, std::initializer_list<std::string_view> args);
