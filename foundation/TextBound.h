#pragma once

// The bound on a text that a live message (or another outside answer) brings
// and the program keeps: a viewer's name, a danmaku, a gift's name. The
// platform's are a few hundred bytes at most; a longer one is cut here, where
// it is read into the object that is shown and stored, so that one viewer
// cannot fill the history file with a single huge field. Any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace TextBound {

inline constexpr std::size_t kMaxStoredText = 2048;  // bytes of UTF-8

// `text`, cut to at most kMaxStoredText bytes at a character boundary; each
// cut is counted in a WARNING written at most once a second.
std::string Stored(std::string_view text);

}  // namespace TextBound
