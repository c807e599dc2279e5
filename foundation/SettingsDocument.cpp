#include "SettingsDocument.h"

#include "BilibiliConfig.h"
#include "Clock.h"
#include "Config.h"
#include "Logger.h"
#include "TextBound.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// One simple key: the member of the store it mirrors (its type is the
// key's type) and the member's initial value. `adjustLoaded`, when set,
// changes a value that a load has just applied.
template <typename T>
struct Key {
    const char* name;
    T Config::*member;
    T initial;
    T (*adjustLoaded)(T) = nullptr;
};

// Beside "roomId": whether somebody chose that room (on the main page, or in
// downloaded settings). Only a chosen room is joined at start-up unasked.
// Documents from before the mark have none: there any room but the
// built-in default counts as chosen.
constexpr const char* kRoomChosenKey = "roomIdChosen";

// The account's code registered at the maker's for its live room.
constexpr const char* kRobotCodeKey = "robotAuthorizationCode";

// Present (true) only in a provisional document; see SettingsDocument.h.
constexpr const char* kProvisionalKey = "settingsProvisional";

// The names of the keys a load did not apply in full, each once.
class SkippedKeys {
public:
    // A member of the wrong type: not applied, named in a WARNING (its value
    // may be a secret such as an authorization code, so it is never shown).
    void WrongType(const std::string& name)
    {
        LOG_WARNING("Settings key {} has the wrong type and is not applied", name);
        Add(name);
    }
    // An entry of the member that could not be read (already logged).
    void Add(const std::string& name)
    {
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    }
    std::vector<std::string> Take() { return std::move(names_); }
    // A text of the document was cut to the bound of a settings text.
    bool textsCut = false;

private:
    std::vector<std::string> names_;
};

// A loaded wealth level limit below 10 becomes 10 (not the initial 1).
std::uint32_t AtLeastTen(std::uint32_t value) { return std::max<std::uint32_t>(value, 10); }

// The member `name` of an object document, or nullptr.
const json* Member(const json& document, const char* name)
{
    if (!document.is_object()) return nullptr;
    const auto it = document.find(name);
    return it == document.end() ? nullptr : &*it;
}

// The low-order bits of an integer (signed or unsigned JSON integer).
std::uint64_t IntegerBits(const json& value)
{
    return value.is_number_unsigned() ? value.get<std::uint64_t>()
                                      : static_cast<std::uint64_t>(value.get<std::int64_t>());
}

// A number (a floating value truncated, a boolean as 0 or 1) as 64 bits.
std::uint64_t NumberBits(const json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return IntegerBits(value);
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || number <= -9.2e18 || number >= 1.8e19) return 0;
    return number < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(number))
                      : static_cast<std::uint64_t>(number);
}

// `value` read as a T when its JSON type is the one a T accepts: a boolean
// only as a boolean; an integer field only from an integer, keeping the
// low-order bits; a float from any number; a text only from a string; a
// word list only from an array of strings.
template <typename T>
std::optional<T> Accepted(const json& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean()) return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (value.is_number_integer()) return static_cast<T>(IntegerBits(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (value.is_number()) return static_cast<T>(value.get<double>());
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string()) return value.get<std::string>();
    } else {
        static_assert(std::is_same_v<T, std::vector<std::string>>, "no reading rule for this key type");
        const auto isText = [](const json& element) { return element.is_string(); };
        if (value.is_array() && std::all_of(value.begin(), value.end(), isText)) {
            return value.get<std::vector<std::string>>();
        }
    }
    return std::nullopt;
}

// `text` within the bound of a settings text; `cut` set when it was not.
std::string Bounded(std::string text, bool& cut)
{
    if (TextBound::FitsSetting(text)) return text;
    cut = true;
    return TextBound::Setting(text);
}

template <typename T>
void Bound(T& value, bool& cut)
{
    if constexpr (std::is_same_v<T, std::string>) {
        value = Bounded(std::move(value), cut);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        for (std::string& text : value) text = Bounded(std::move(text), cut);
    }
}

// Applies the member `name` of `object` to `field` when it is present with
// an accepted type; true when it was applied. A member of another type is
// recorded in `skipped` under `shownName`.
template <typename T>
bool ApplyMember(const json& object, const char* name, T& field, SkippedKeys& skipped, const std::string& shownName)
{
    const json* value = Member(object, name);
    if (!value) return false;
    std::optional<T> accepted = Accepted<T>(*value);
    if (!accepted) {
        skipped.WrongType(shownName);
        return false;
    }
    Bound(*accepted, skipped.textsCut);
    field = std::move(*accepted);
    return true;
}

}  // namespace

template <typename Visit>
void SettingsDocument::ForEachSimpleKey(Visit&& visit)
{
    // The order is the load order.
    static const auto keys = std::make_tuple(
        Key<std::uint8_t>{"danmuLength", &Config::danmuLength_, 20},
        Key<bool>{"canPKNotice", &Config::canPKNotice_, false},
        Key<bool>{"canComeAroundNotice", &Config::canComeAroundNotice_, false},
        Key<bool>{"canSignIn", &Config::canSignIn_, true}, Key<bool>{"canGuardNotice", &Config::canGuardNotice_, false},
        Key<bool>{"canThanksGift", &Config::canThanksGift_, false},
        Key<bool>{"canThanksBlindBox", &Config::canThanksBlindBox_, false},
        Key<bool>{"enableGiftSpecialEffects", &Config::enableGiftSpecialEffects_, false},
        Key<bool>{"canSuperChatNotice", &Config::canSuperChatNotice_, false},
        Key<std::uint8_t>{"thanksGiftTimeout", &Config::thanksGiftTimeout_, 10},  // seconds
        Key<bool>{"canDrawByLot", &Config::canDrawByLot_, false},
        Key<std::vector<std::string>>{"drawByLotList", &Config::drawByLotList_, {}},
        Key<bool>{"canEntryNotice", &Config::canEntryNotice_, false},
        Key<std::vector<std::string>>{"normalEntryNoticeList", &Config::normalEntryNoticeList_, {}},
        Key<std::vector<std::string>>{"guardEntryNoticeList", &Config::guardEntryNoticeList_, {}},
        Key<std::uint32_t>{"wealthLevelLimit", &Config::wealthLevelLimit_, 1, &AtLeastTen},
        Key<std::uint32_t>{"medalLevelLimit", &Config::medalLevelLimit_, 1},
        Key<bool>{"canThanksFocus", &Config::canThanksFocus_, false},
        Key<std::string>{"thanksFocusNotice", &Config::thanksFocusNotice_, ""},
        Key<bool>{"canThanksShare", &Config::canThanksShare_, false},
        Key<std::string>{"thanksShareNotice", &Config::thanksShareNotice_, ""},
        Key<std::int32_t>{"minShowGiftValue", &Config::minShowGiftValue_, 0},
        Key<bool>{"isGiftMergeEnabled", &Config::isGiftMergeEnabled_, true},
        Key<float>{"giftScrollSpeed", &Config::giftScrollSpeed_, 1.0F},             // written widened to a double
        Key<std::uint32_t>{"giftExpirationTime", &Config::giftExpirationTime_, 6},  // hours, 0 = never
        Key<bool>{"isGiftSortByValue", &Config::isGiftSortByValue_, false},
        Key<std::string>{kRobotCodeKey, &Config::robotAuthorizationCode_, ""},
        Key<std::string>{"liveAnchorAuthorizationCode", &Config::liveAnchorAuthorizationCode_, ""});
    std::apply([&visit](const auto&... key) { (visit(key), ...); }, keys);
}

void SettingsDocument::SetInitialValues(Config& config)
{
    ForEachSimpleKey([&config](const auto& key) { config.*key.member = key.initial; });
}

void SettingsDocument::Reset(Config& config)
{
    SetInitialValues(config);
    config.openAIConfig_ = OpenAIConfig{};
    config.uidEntryNoticeMap_.clear();
    config.timedDanmukus_.clear();
    config.lastTimedDanmukuId_ = 0;
    config.blacklistUids_.clear();
    config.chosenRoomId_ = 0;
    config.provisional_ = false;
    config.unreadRobotCode_.reset();
    auto& platform = BilibiliConfig::GetInstance();
    platform.SetRoomId(BilibiliConfig::kDefaultRoomId);
    platform.SetBilibiliDanmuMaxCharLimit(static_cast<std::int32_t>(BilibiliConfig::kDefaultDanmuMaxCharLimit));
}

std::string SettingsDocument::Build(const Config& config, bool stamped)
{
    json document = json::object();
    ForEachSimpleKey([&](const auto& key) { document[key.name] = config.*key.member; });
    if (config.unreadRobotCode_) document[kRobotCodeKey] = *config.unreadRobotCode_;

    const auto& platform = BilibiliConfig::GetInstance();
    document["bilibiliDanmuMaxCharLimit"] = platform.GetBilibiliDanmuMaxCharLimit();
    // The room the robot joins at start-up: the one last connected to. A
    // room typed in but never connected to is not saved at all; with none
    // chosen the default goes out unmarked, as older versions take any
    // other room as chosen, mark or not.
    const bool anyChosen = config.chosenRoomId_ != 0;
    document["roomId"] = anyChosen ? config.chosenRoomId_ : BilibiliConfig::kDefaultRoomId;
    document[kRoomChosenKey] = anyChosen;

    document["openAIConfig"] = {{"enable", config.openAIConfig_.enable},
                                {"systemPrompt", config.openAIConfig_.systemPrompt},
                                {"wakeWord", config.openAIConfig_.wakeWord}};

    json uidWords = json::object();
    for (const auto& [uid, word] : config.uidEntryNoticeMap_) uidWords[std::to_string(uid)] = word;
    document["uidEntryNoticeMap"] = std::move(uidWords);

    // Only the entries go out: a load numbers them again from 1.
    json timed = json::array();
    for (const auto& [id, entry] : config.timedDanmukus_) {
        timed.push_back({{"content", entry.content}, {"minutes", entry.minutes}});
    }
    document["timedDanmukus"] = std::move(timed);

    document["blacklistUids"] = config.blacklistUids_;
    SetProvisional(document, config.provisional_);
    if (stamped) document["timestamp"] = NowMilliseconds();
    return ToText(document);
}

std::vector<std::string> SettingsDocument::Apply(const json& document, Config& config, bool* textsCut)
{
    SkippedKeys skipped;
    auto& platform = BilibiliConfig::GetInstance();
    if (const json* value = Member(document, "roomId"); value && !value->is_number_integer()) {
        skipped.WrongType("roomId");
    } else if (value) {
        const std::uint64_t roomId = IntegerBits(*value);
        platform.SetRoomId(roomId);
        const json* mark = Member(document, kRoomChosenKey);
        if (mark && !mark->is_boolean()) skipped.WrongType(kRoomChosenKey);
        const bool chosen = mark && mark->is_boolean() ? mark->get<bool>() : roomId != BilibiliConfig::kDefaultRoomId;
        config.chosenRoomId_ = chosen ? roomId : 0;
    }

    std::error_code error;
    std::filesystem::create_directories("./Log", error);
    if (error) LOG_ERROR("Failed to create ./Log: {}", error.message());

    if (const json* value = Member(document, "bilibiliDanmuMaxCharLimit"); value && !value->is_number_integer()) {
        skipped.WrongType("bilibiliDanmuMaxCharLimit");
    } else if (value) {
        platform.SetBilibiliDanmuMaxCharLimit(static_cast<std::uint8_t>(IntegerBits(*value)));
    }

    ForEachSimpleKey([&](const auto& key) {
        auto& field = config.*key.member;
        if (ApplyMember(document, key.name, field, skipped, key.name) && key.adjustLoaded) {
            field = key.adjustLoaded(field);
        }
    });
    // The account's code in a form not read is still its code: kept as it is.
    if (const json* code = Member(document, kRobotCodeKey)) {
        if (code->is_string())
            config.unreadRobotCode_.reset();
        else
            config.unreadRobotCode_ = *code;
    }

    if (const json* ai = Member(document, "openAIConfig"); ai && !ai->is_object()) {
        skipped.WrongType("openAIConfig");
    } else if (ai) {
        auto& settings = config.openAIConfig_;
        ApplyMember(*ai, "enable", settings.enable, skipped, "openAIConfig.enable");
        std::string wakeWord;
        if (ApplyMember(*ai, "wakeWord", wakeWord, skipped, "openAIConfig.wakeWord") && !wakeWord.empty()) {
            settings.wakeWord = std::move(wakeWord);
        }
        ApplyMember(*ai, "systemPrompt", settings.systemPrompt, skipped, "openAIConfig.systemPrompt");
    }

    // Merged: the store's entries that the document does not name stay.
    if (const json* words = Member(document, "uidEntryNoticeMap"); words && !words->is_object()) {
        skipped.WrongType("uidEntryNoticeMap");
    } else if (words) {
        for (const auto& [name, word] : words->items()) {
            try {
                const auto uid = static_cast<std::uint64_t>(std::stoll(name));
                std::string text = Bounded(word.get<std::string>(), skipped.textsCut);
                config.uidEntryNoticeMap_[uid] = std::move(text);
            } catch (const std::exception& e) {
                LOG_ERROR("Failed to parse uidEntryNoticeMap: {}, {}", name, e.what());
                skipped.Add("uidEntryNoticeMap");
            }
        }
    }

    // Replaced, numbered from 1 in document order.
    if (const json* timed = Member(document, "timedDanmukus"); timed && !timed->is_array()) {
        skipped.WrongType("timedDanmukus");
    } else if (timed) {
        config.timedDanmukus_.clear();
        config.lastTimedDanmukuId_ = 0;
        for (const auto& element : *timed) {
            try {
                const json& minutes = element.at("minutes");
                if (!minutes.is_number() && !minutes.is_boolean()) {
                    throw std::runtime_error(fmt::format("type must be number, but is {}", minutes.type_name()));
                }
                std::vector<std::string> lines;
                if (const json* content = Member(element, "content")) {
                    if (content->is_string())
                        lines.push_back(content->get<std::string>());
                    else if (content->is_array())
                        lines = content->get<std::vector<std::string>>();
                }
                if (lines.empty()) continue;
                Bound(lines, skipped.textsCut);
                config.timedDanmukus_[++config.lastTimedDanmukuId_] =
                    TimedDanmuku{static_cast<std::uint32_t>(NumberBits(minutes)), std::move(lines)};
            } catch (const std::exception& e) {
                LOG_ERROR("Failed to parse timedDanmuku: {}", e.what());
                skipped.Add("timedDanmukus");
            }
        }
    }

    // Merged: the store's uids stay.
    if (const json* uids = Member(document, "blacklistUids"); uids && !uids->is_array()) {
        skipped.WrongType("blacklistUids");
    } else if (uids) {
        for (const auto& element : *uids) {
            if (!element.is_number()) {
                LOG_ERROR("Failed to parse blacklistUids: {}",
                          fmt::format("type must be number, but is {}", element.type_name()));
                skipped.Add("blacklistUids");
                continue;
            }
            config.blacklistUids_.insert(NumberBits(element));
        }
    }

    if (const json* mark = Member(document, kProvisionalKey); mark && !mark->is_boolean()) {
        skipped.WrongType(kProvisionalKey);
    }
    config.provisional_ = IsProvisional(document);
    if (textsCut) *textsCut = skipped.textsCut;
    return skipped.Take();
}

bool SettingsDocument::IsProvisional(const json& document)
{
    const json* mark = Member(document, kProvisionalKey);
    return mark && !(mark->is_boolean() && !mark->get<bool>());
}

void SettingsDocument::SetProvisional(json& document, bool provisional)
{
    if (!document.is_object()) return;
    if (provisional)
        document[kProvisionalKey] = true;
    else
        document.erase(kProvisionalKey);
}

std::string SettingsDocument::ToText(const json& value, int indent)
{
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}
