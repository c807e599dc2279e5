#pragma once

// The bounds on a text that comes from outside and the program keeps.
//
// A live message (or another outside answer, such as the room's gift
// catalogue) brings a viewer's name, a danmaku, a gift's name: the
// platform's are a few hundred bytes at most; a longer one is cut here,
// where it is read into the object that is shown and stored, so that one
// viewer cannot fill the history file with a single huge field.
//
// A settings text (a thanks text, a word of a list, a viewer's welcome, a
// timed danmaku, the AI's wake word and prompt) is what the user typed: an
// edit past its bound is refused (Config), and a settings document read from
// the row or the maker's copy has a longer text cut here, the rest of the
// document kept. Any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace TextBound {

inline constexpr std::size_t kMaxStoredText = 2048;   // bytes of UTF-8
inline constexpr std::size_t kMaxSettingText = 4096;  // bytes of UTF-8, about 1,300 Chinese characters

// `text`, cut to at most kMaxStoredText bytes at a character boundary; each
// cut is counted in a WARNING written at most once a second.
std::string Stored(std::string_view text);

// Whether `text` fits the bound of a settings text.
inline bool FitsSetting(std::string_view text) { return text.size() <= kMaxSettingText; }
// `text` of a settings document, cut to at most kMaxSettingText bytes at a
// character boundary; each cut is counted in a WARNING written at most
// once a second.
std::string Setting(std::string_view text);

}  // namespace TextBound
