#include "TextBound.h"

#include "LogThrottle.h"

namespace {

// How many bytes of `text` fit `bound`, back to the first byte of the
// character the bound falls in: UTF-8 continuation bytes are 10xxxxxx.
std::size_t Fitting(std::string_view text, std::size_t bound)
{
    if (text.size() <= bound) return text.size();
    std::size_t kept = bound;
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
    return kept;
}

}  // namespace

std::string TextBound::Stored(std::string_view text)
{
    const std::size_t kept = Fitting(text, kMaxStoredText);
    if (kept < text.size())
        LOG_THROTTLED(LogLevel::Warning, "A text of {} bytes from the platform was cut to {} bytes", text.size(), kept);
    return std::string(text.substr(0, kept));
}

std::string TextBound::Setting(std::string_view text)
{
    const std::size_t kept = Fitting(text, kMaxSettingText);
    if (kept < text.size())
        LOG_THROTTLED(LogLevel::Warning, "A settings text of {} bytes was cut to {} bytes", text.size(), kept);
    return std::string(text.substr(0, kept));
}
