#include "TextBound.h"

#include "LogThrottle.h"

std::string TextBound::Stored(std::string_view text)
{
    if (text.size() <= kMaxStoredText) return std::string(text);
    // Back to the first byte of the character the bound falls in: UTF-8
    // continuation bytes are 10xxxxxx.
    std::size_t kept = kMaxStoredText;
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
    LOG_THROTTLED(LogLevel::Warning, "A text of {} bytes from a live message was cut to {} bytes", text.size(), kept);
    return std::string(text.substr(0, kept));
}
