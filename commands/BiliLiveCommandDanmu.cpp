#include "BiliLiveCommandDanmu.h"

#include "CommandOutput.h"
#include "DataBase.h"
#include "GiftValues.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "RobotHooks.h"
#include "SimdjsonErrorName.h"
#include "TextBound.h"

#include <fmt/format.h>

std::string BiliLiveCommandDanmu::ToString() const { return fmt::format("{}: {}", user_.ToString(), text_); }

bool BiliLiveCommandDanmu::Parse(const simdjson::dom::element& root)
{
    user_ = User();
    text_.clear();

    simdjson::dom::array info;
    if (root["info"].get_array().get(info) != simdjson::SUCCESS || info.size() < 3) return false;
    const auto sender = info.at(2);
    std::uint64_t uid = 0;
    const auto uidError = sender.at(0).get_uint64().get(uid);
    std::string_view name;
    const auto nameError = sender.at(1).get_string().get(name);
    std::uint64_t guardLevel = 0;
    const auto guardError = info.at(7).get_uint64().get(guardLevel);
    std::string_view text;
    const auto textError = info.at(1).get_string().get(text);

    const auto fail = [](const char* what, simdjson::error_code error) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse {}: {}", what, error);
        return false;
    };
    if (uidError) return fail("userId", uidError);
    if (nameError) return fail("userName", nameError);
    if (guardError) return fail("guardLevel", guardError);
    if (textError) return fail("content", textError);

    user_.SetUid(uid);
    user_.SetUname(name);
    // Out-of-range levels reach the setter as such and are refused there.
    user_.SetGuardLevel(GiftValues::ToUint32(guardLevel));
    text_ = TextBound::Stored(text);
    Execute();
    return true;
}

void BiliLiveCommandDanmu::ExecuteForViewer()
{
    if (RobotHooks::RobotIsRunning()) CommandSinks::ShowDanmaku(user_.GetUname(), text_, user_.GetGuardLevel());
    // A danmaku without a sender uid is shown but neither answered nor stored.
    if (user_.GetUid() == 0) return;
    CommandOutput::Dispatch(text_, user_);
    if (!DataBase::GetInstance().AddDanmaku(text_, user_))
        LOG_THROTTLED(LogLevel::Error, "Failed to add Danmaku to {}", ToString());
}
