#include "Config.h"

#include "BilibiliConfig.h"
#include "Clock.h"
#include "Logger.h"
#include "SettingsDocument.h"
#include "SettingsPersistence.h"
#include "WbiSign.h"

#include <fmt/format.h>

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace {

constexpr const char* kNormalEntryTemplate = "欢迎{0}，最喜欢你捏";
constexpr const char* kGuardEntryTemplate = "{1}{0}来给主播打call啦";
constexpr auto kWelcomePauseLimit = std::chrono::seconds(1500);

// 32 upper-case hex digits from the OS's cryptographic random source.
std::optional<std::string> MakeAuthorizationCode()
{
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string code;
    for (const unsigned char byte : bytes) code += fmt::format("{:02X}", byte);
    return code;
}

}  // namespace

Config& Config::GetInstance()
{
    static Config* instance = new Config();
    return *instance;
}

Config::Config() : welcomePauseStart_(Clock::Get().SteadyNow()) { SettingsDocument::SetInitialValues(*this); }

template <typename T>
T Config::Read(const T Config::*field) const
{
    std::shared_lock lock(mutex_);
    return this->*field;
}

template <typename T>
void Config::WriteAndSave(T Config::*field, T value)
{
    {
        std::unique_lock lock(mutex_);
        if (this->*field == value) return;  // NaN never equals, so it always saves
        this->*field = std::move(value);
    }
    SaveToJson();
}

// ---- persisted flags and numbers ----

bool Config::CanPKNotice() const { return Read(&Config::canPKNotice_); }
void Config::SetCanPKNotice(bool value) { WriteAndSave(&Config::canPKNotice_, value); }
bool Config::CanComeAroundNotice() const { return Read(&Config::canComeAroundNotice_); }
void Config::SetCanComeAroundNotice(bool value) { WriteAndSave(&Config::canComeAroundNotice_, value); }
bool Config::CanSignIn() const { return Read(&Config::canSignIn_); }
void Config::SetCanSignIn(bool value) { WriteAndSave(&Config::canSignIn_, value); }
bool Config::CanGuardNotice() const { return Read(&Config::canGuardNotice_); }
void Config::SetCanGuardNotice(bool value) { WriteAndSave(&Config::canGuardNotice_, value); }
std::uint32_t Config::GetWealthLevelLimit() const { return Read(&Config::wealthLevelLimit_); }
void Config::SetWealthLevelLimit(std::uint32_t value) { WriteAndSave(&Config::wealthLevelLimit_, value); }
std::uint32_t Config::GetMedalLevelLimit() const { return Read(&Config::medalLevelLimit_); }
void Config::SetMedalLevelLimit(std::uint32_t value) { WriteAndSave(&Config::medalLevelLimit_, value); }
bool Config::CanThanksGift() const { return Read(&Config::canThanksGift_); }
void Config::SetCanThanksGift(bool value) { WriteAndSave(&Config::canThanksGift_, value); }
bool Config::CanThanksBlindBox() const { return Read(&Config::canThanksBlindBox_); }
void Config::SetCanThanksBlindBox(bool value) { WriteAndSave(&Config::canThanksBlindBox_, value); }
bool Config::CanSuperChatNotice() const { return Read(&Config::canSuperChatNotice_); }
void Config::SetCanSuperChatNotice(bool value) { WriteAndSave(&Config::canSuperChatNotice_, value); }
std::uint8_t Config::GetThanksGiftTimeout() const { return Read(&Config::thanksGiftTimeout_); }
void Config::SetThanksGiftTimeout(std::uint8_t value) { WriteAndSave(&Config::thanksGiftTimeout_, value); }
bool Config::EnableGiftSpecialEffects() const { return Read(&Config::enableGiftSpecialEffects_); }

void Config::SetEnableGiftSpecialEffects(bool value)
{
    std::unique_lock lock(mutex_);
    enableGiftSpecialEffects_ = value;
}

bool Config::CanDrawByLot() const { return Read(&Config::canDrawByLot_); }
void Config::SetCanDrawByLot(bool value) { WriteAndSave(&Config::canDrawByLot_, value); }
bool Config::CanEntryNotice() const { return Read(&Config::canEntryNotice_); }
void Config::SetCanEntryNotice(bool value) { WriteAndSave(&Config::canEntryNotice_, value); }
bool Config::CanThanksFocus() const { return Read(&Config::canThanksFocus_); }
void Config::SetCanThanksFocus(bool value) { WriteAndSave(&Config::canThanksFocus_, value); }
bool Config::CanThanksShare() const { return Read(&Config::canThanksShare_); }
void Config::SetCanThanksShare(bool value) { WriteAndSave(&Config::canThanksShare_, value); }
std::int32_t Config::GetMinShowGiftValue() const { return Read(&Config::minShowGiftValue_); }
void Config::SetMinShowGiftValue(std::int32_t value) { WriteAndSave(&Config::minShowGiftValue_, value); }
bool Config::GetIsGiftMergeEnabled() const { return Read(&Config::isGiftMergeEnabled_); }
void Config::SetIsGiftMergeEnabled(bool value) { WriteAndSave(&Config::isGiftMergeEnabled_, value); }
float Config::GetGiftScrollSpeed() const { return Read(&Config::giftScrollSpeed_); }
void Config::SetGiftScrollSpeed(float value) { WriteAndSave(&Config::giftScrollSpeed_, value); }
std::uint32_t Config::GetGiftExpirationTime() const { return Read(&Config::giftExpirationTime_); }
void Config::SetGiftExpirationTime(std::uint32_t value) { WriteAndSave(&Config::giftExpirationTime_, value); }
bool Config::GetIsGiftSortByValue() const { return Read(&Config::isGiftSortByValue_); }
void Config::SetIsGiftSortByValue(bool value) { WriteAndSave(&Config::isGiftSortByValue_, value); }
std::uint8_t Config::GetDanmuLength() const { return Read(&Config::danmuLength_); }

bool Config::GetIsOpenAIEnable() const
{
    std::shared_lock lock(mutex_);
    return openAIConfig_.enable;
}

void Config::SetIsOpenAIEnable(bool value)
{
    {
        std::unique_lock lock(mutex_);
        if (openAIConfig_.enable == value) return;
        openAIConfig_.enable = value;
    }
    SaveToJson();
}

// ---- run-time display options ----

bool Config::GetSpecialEffectsBeTransparent() const { return Read(&Config::specialEffectsBeTransparent_); }

void Config::SetSpecialEffectsBeTransparent(bool value)
{
    std::unique_lock lock(mutex_);
    specialEffectsBeTransparent_ = value;
}

bool Config::EnableSpecialEffectsTipShow() const { return Read(&Config::specialEffectsTipShow_); }

void Config::SetSpecialEffectsTipShow(bool value)
{
    std::unique_lock lock(mutex_);
    specialEffectsTipShow_ = value;
}

// ---- persisted texts ----

std::string Config::GetThanksFocusWord() const { return Read(&Config::thanksFocusNotice_); }
void Config::SetThanksFocusWord(const std::string& word) { WriteAndSave(&Config::thanksFocusNotice_, word); }
std::string Config::GetThanksShareWord() const { return Read(&Config::thanksShareNotice_); }
void Config::SetThanksShareWord(const std::string& word) { WriteAndSave(&Config::thanksShareNotice_, word); }

std::string Config::GetOpenAIWakeWord() const
{
    std::shared_lock lock(mutex_);
    return openAIConfig_.wakeWord;
}

void Config::SetOpenAIWakeWord(const std::string& word)
{
    SetRequiredOpenAIText(&OpenAIConfig::wakeWord, word, "OpenAI Wake Word cannot be empty");
}

std::string Config::GetOpenAISystemPrompt() const
{
    std::shared_lock lock(mutex_);
    return openAIConfig_.systemPrompt;
}

void Config::SetOpenAISystemPrompt(const std::string& prompt)
{
    SetRequiredOpenAIText(&OpenAIConfig::systemPrompt, prompt, "OpenAI System Prompt cannot be empty");
}

void Config::SetRequiredOpenAIText(std::string OpenAIConfig::*field, const std::string& text, const char* refusal)
{
    if (text.empty()) {
        LOG_WARNING("{}", refusal);
        return;
    }
    {
        std::unique_lock lock(mutex_);
        if (openAIConfig_.*field == text) return;
        openAIConfig_.*field = text;
    }
    SaveToJson();
}

std::string Config::GetRobotAuthorizationCode() const { return Read(&Config::robotAuthorizationCode_); }
std::string Config::GetLiveAnchorAuthorizationCode() const { return Read(&Config::liveAnchorAuthorizationCode_); }

bool Config::SetLiveAnchorAuthorizationCode(const std::string& code)
{
    {
        std::unique_lock lock(mutex_);
        liveAnchorAuthorizationCode_ = code;
    }
    SaveToJson();
    return true;
}

bool Config::FreshRobotAuthorizationCode()
{
    const std::uint64_t uid = GetRobotUID();
    {
        std::shared_lock lock(mutex_);
        // A code registered for an account whose document was not loaded
        // could not be kept in it, and would replace its code at the maker's.
        if (uid == 0 || documentUid_ != uid) {
            LOG_WARNING("The settings of the logged-in account are not loaded: no authorization code is registered");
            return false;
        }
        // The user's own code may be in the settings that could not be had:
        // registering a new one would replace it at the maker's.
        if (provisional_) {
            LOG_WARNING("The settings are provisional: no authorization code is registered");
            return false;
        }
        // Likewise a code the document holds in a form that was not read.
        if (unreadRobotCode_) {
            LOG_WARNING("The account's authorization code could not be read: no new code is registered");
            return false;
        }
    }
    const auto code = MakeAuthorizationCode();
    if (!code) {
        LOG_ERROR("Failed to make an authorization code: no random bytes");
        return false;
    }

    // The code is registered for the live room of this account, never for
    // one another account left behind (a login loads the settings before it
    // looks up the new account's room).
    auto& platform = BilibiliConfig::GetInstance();
    if (platform.GetRobotLiveRoomId(uid) == 0 && !LoadLiveAnchorUID()) {
        LOG_ERROR("Failed to load LiveAnchorUID");
        return false;
    }
    const std::uint64_t roomId = platform.GetRobotLiveRoomId(uid);
    if (roomId == 0) {
        LOG_ERROR("The robot account has no live room: the authorization code is not registered");
        return false;
    }

    const auto answer = SettingsSync::RegisterCode(std::to_string(roomId), *code);
    if (!answer) {
        LOG_ERROR("Failed to register the authorization code: no answer");
        return false;
    }
    if (answer->code != 200) {
        LOG_ERROR("Failed to register the authorization code, code: {}, body: {}", answer->code, answer->message);
        return false;
    }

    // Only a registered code is kept and saved, in the document it was made for.
    {
        std::unique_lock lock(mutex_);
        if (documentUid_ != uid) {
            LOG_ERROR("The account changed while its authorization code was registered: the code is not kept");
            return false;
        }
        robotAuthorizationCode_ = *code;
    }
    SaveToJson();
    return true;
}

// ---- word lists ----

std::vector<std::string>& Config::GetDrawByLotWords() { return drawByLotList_; }
std::vector<std::string>& Config::GetNormalEntryNoticeWords() { return normalEntryNoticeList_; }
std::vector<std::string>& Config::GetGuardEntryNoticeWords() { return guardEntryNoticeList_; }
std::unique_lock<std::shared_mutex> Config::LockExclusive() { return std::unique_lock(mutex_); }

std::string Config::PickRandom(const std::vector<std::string>& list, const char* fallback) const
{
    if (list.empty()) return fallback;
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937 generator(seed);
    return list[generator() % list.size()];
}

std::string Config::GetRandomDrawByLotWord() const
{
    std::shared_lock lock(mutex_);
    return PickRandom(drawByLotList_, "");
}

std::string Config::GetRandomNormalEntryNoticeWord() const
{
    std::shared_lock lock(mutex_);
    return PickRandom(normalEntryNoticeList_, kNormalEntryTemplate);
}

std::string Config::GetRandomGuardEntryNoticeWord() const
{
    std::shared_lock lock(mutex_);
    return PickRandom(guardEntryNoticeList_, kGuardEntryTemplate);
}

// ---- blacklist ----

std::set<std::uint64_t>& Config::GetBlacklistUids() { return blacklistUids_; }

bool Config::IsUidInBlacklist(std::uint64_t uid) const
{
    std::shared_lock lock(mutex_);
    return blacklistUids_.count(uid) != 0;
}

bool Config::AddBlacklistUid(std::uint64_t uid)
{
    {
        std::unique_lock lock(mutex_);
        blacklistUids_.insert(uid);
    }
    SaveToJson();
    return true;
}

bool Config::RemoveBlacklistUid(std::uint64_t uid)
{
    {
        std::unique_lock lock(mutex_);
        blacklistUids_.erase(uid);
    }
    SaveToJson();
    return true;
}

// ---- per-viewer welcome texts ----

std::unordered_map<std::uint64_t, std::string>& Config::GetUidEntryNoticeWords() { return uidEntryNoticeMap_; }

std::string Config::GetWordByUid(std::uint64_t uid) const
{
    if (uid == 0) {
        LOG_WARNING("UID cannot be negative");
        return {};
    }
    std::shared_lock lock(mutex_);
    const auto it = uidEntryNoticeMap_.find(uid);
    return it == uidEntryNoticeMap_.end() ? std::string() : it->second;
}

void Config::AddWordByUid(std::uint64_t uid, const std::string& word)
{
    if (word.empty()) {
        LOG_WARNING("Entry notice word cannot be empty");
        return;
    }
    {
        std::unique_lock lock(mutex_);
        const auto [it, inserted] = uidEntryNoticeMap_.try_emplace(uid, word);
        if (!inserted) {
            if (it->second == word) return;
            it->second = word;
        }
    }
    SaveToJson();
}

void Config::RemoveWordByUid(std::uint64_t uid)
{
    {
        std::unique_lock lock(mutex_);
        uidEntryNoticeMap_.erase(uid);
    }
    SaveToJson();
}

// ---- timed danmaku ----

std::map<std::int32_t, TimedDanmuku>& Config::GetTimedDanmukus() { return timedDanmukus_; }

std::map<std::int32_t, TimedDanmuku> Config::CopyTimedDanmukus() const
{
    std::shared_lock lock(mutex_);
    return timedDanmukus_;
}

std::optional<TimedDanmuku> Config::GetTimedDanmuku(std::int32_t id) const
{
    std::shared_lock lock(mutex_);
    const auto it = timedDanmukus_.find(id);
    if (it == timedDanmukus_.end()) return std::nullopt;
    return it->second;
}

std::int32_t Config::AddTimedDanmuku(std::uint32_t minutes, const std::vector<std::string>& contents)
{
    if (contents.empty()) {
        LOG_WARNING("Content cannot be empty");
        return 0;
    }
    std::int32_t id = 0;
    {
        std::unique_lock lock(mutex_);
        id = ++lastTimedDanmukuId_;
        timedDanmukus_[id] = TimedDanmuku{minutes, contents};
    }
    SaveToJson();
    return id;
}

bool Config::AddTimedDanmukuContent(std::int32_t id, const std::string& text)
{
    if (text.empty()) {
        LOG_WARNING("TimedDanmuku content cannot be empty");
        return false;
    }
    {
        std::unique_lock lock(mutex_);
        const auto it = timedDanmukus_.find(id);
        if (it == timedDanmukus_.end()) {
            LOG_WARNING("TimedDanmuku with id {} not found", id);
            return false;
        }
        it->second.content.push_back(text);
    }
    SaveToJson();
    return true;
}

bool Config::UpdateTimedDanmukuContent(std::int32_t id, std::uint64_t index, const std::string& text)
{
    if (text.empty()) {
        LOG_WARNING("TimedDanmuku content cannot be empty");
        return false;
    }
    {
        std::unique_lock lock(mutex_);
        const auto it = timedDanmukus_.find(id);
        if (it == timedDanmukus_.end()) {
            LOG_WARNING("TimedDanmuku with id {} not found", id);
            return false;
        }
        if (index >= it->second.content.size()) {
            LOG_WARNING("TimedDanmuku content index {} out of range", index);
            return false;
        }
        it->second.content[index] = text;
    }
    SaveToJson();
    return true;
}

bool Config::RemoveTimedDanmukuContent(std::int32_t id, std::uint64_t index)
{
    {
        std::unique_lock lock(mutex_);
        const auto it = timedDanmukus_.find(id);
        if (it == timedDanmukus_.end()) {
            LOG_WARNING("TimedDanmuku with id {} not found", id);
            return false;
        }
        auto& content = it->second.content;
        if (content.size() <= 1) {
            LOG_WARNING("TimedDanmuku must contain at least one content");
            return false;
        }
        if (index >= content.size()) {
            LOG_WARNING("TimedDanmuku content index {} out of range", index);
            return false;
        }
        content.erase(content.begin() + static_cast<std::ptrdiff_t>(index));
    }
    SaveToJson();
    return true;
}

bool Config::UpdateTimedDanmukuMinutes(std::int32_t id, std::uint32_t minutes)
{
    if (minutes == 0) {
        LOG_WARNING("Invalid minutes {}", minutes);
        return false;
    }
    {
        std::unique_lock lock(mutex_);
        const auto it = timedDanmukus_.find(id);
        if (it == timedDanmukus_.end()) {
            LOG_WARNING("TimedDanmuku with id {} not found", id);
            return false;
        }
        it->second.minutes = minutes;
    }
    SaveToJson();
    return true;
}

bool Config::RemoveTimedDanmuku(std::int32_t id)
{
    {
        std::unique_lock lock(mutex_);
        if (timedDanmukus_.erase(id) == 0) {
            LOG_WARNING("TimedDanmuku with id {} not found", id);
            return false;
        }
    }
    SaveToJson();
    return true;
}

// ---- run-time state ----

bool Config::IsWelcomePaused()
{
    std::unique_lock lock(mutex_);
    if (welcomePaused_ && Clock::Get().SteadyNow() - welcomePauseStart_ > kWelcomePauseLimit) {
        LOG_WARNING("欢迎暂停已超时 {} 秒，自动恢复", kWelcomePauseLimit.count());
        welcomePaused_ = false;
    }
    return welcomePaused_;
}

void Config::SetWelcomePaused(bool paused)
{
    std::unique_lock lock(mutex_);
    if (welcomePaused_ == paused) return;  // a second pause keeps its start
    LOG_INFO("欢迎暂停状态变更: {} -> {}", welcomePaused_ ? "暂停" : "正常", paused ? "暂停" : "正常");
    welcomePaused_ = paused;
    if (paused) welcomePauseStart_ = Clock::Get().SteadyNow();
}

bool Config::IsPKing() const { return Read(&Config::isPKing_); }

void Config::SetIsPKing(bool value)
{
    std::unique_lock lock(mutex_);
    isPKing_ = value;
}

void Config::SetPKOpponentAudienceUids(const std::unordered_set<std::uint64_t>& uids)
{
    std::unique_lock lock(mutex_);
    pkOpponentAudience_ = uids;
}

bool Config::IsPKOpponentAudience(std::uint64_t uid) const
{
    std::shared_lock lock(mutex_);
    return pkOpponentAudience_.count(uid) != 0;
}

void Config::ClearPKOpponentAudienceUids()
{
    std::unique_lock lock(mutex_);
    pkOpponentAudience_.clear();
}

// ---- forwarders ----

std::uint32_t Config::GetBilibiliDanmuMaxCharLimit() const
{
    return BilibiliConfig::GetInstance().GetBilibiliDanmuMaxCharLimit();
}

void Config::SetBilibiliDanmuMaxCharLimit(std::int32_t limit)
{
    BilibiliConfig::GetInstance().SetBilibiliDanmuMaxCharLimit(limit);
    SaveToJson();
}

std::uint64_t Config::GetRoomId() const { return BilibiliConfig::GetInstance().GetRoomId(); }

void Config::SetRoomId(std::uint64_t roomId)
{
    BilibiliConfig::GetInstance().SetRoomId(roomId);
    SaveToJson();
}

bool Config::IsRoomIdChosen() const
{
    const std::uint64_t chosen = Read(&Config::chosenRoomId_);
    return chosen != 0 && chosen == GetRoomId();
}

void Config::MarkRoomIdChosen()
{
    const std::uint64_t roomId = GetRoomId();
    {
        std::unique_lock lock(mutex_);
        if (chosenRoomId_ == roomId) return;
        chosenRoomId_ = roomId;
    }
    SaveToJson();
}

Url Config::GetDanmuSeverConfUrl() const { return BilibiliConfig::GetInstance().GetDanmuSeverConfUrl(); }
std::string Config::GetWbiMixKey() const { return BilibiliConfig::GetInstance().GetWbiMixKey(); }
std::uint64_t Config::GetRobotUID() const { return BilibiliConfig::GetInstance().GetUid(); }
std::string Config::GetRobotUname() const { return BilibiliConfig::GetInstance().GetUname(); }
std::string Config::GetRobotFace() const { return BilibiliConfig::GetInstance().GetFace(); }
std::uint64_t Config::GetLiveAnchorUID() const { return BilibiliConfig::GetInstance().GetLiveAnchorUID(); }
bool Config::IsLogined() const { return BilibiliConfig::GetInstance().IsLogin(); }
bool Config::LoadUID() { return BilibiliConfig::GetInstance().LoadUID(); }
bool Config::LoadLiveAnchorUID() { return BilibiliConfig::GetInstance().LoadLiveAnchorUID(); }

// ---- the settings document ----

std::string Config::BuildDocument() const
{
    std::shared_lock lock(mutex_);
    return SettingsDocument::Build(*this);
}

bool Config::IsProvisional() const { return Read(&Config::provisional_); }

bool Config::SaveToJson()
{
    const std::uint64_t uid = GetRobotUID();
    if (uid == 0) {
        LOG_WARNING("No logged-in account: the settings are neither stored nor uploaded");
        return false;
    }
    std::string text;
    bool provisional = false;
    {
        std::shared_lock lock(mutex_);
        // Never loaded (the account answer came after the start stopped
        // waiting for it): the store holds only the defaults. After a login
        // as another account, until its own document is loaded: the previous
        // account's settings. Either would replace the account's own.
        if (documentUid_ == 0) {
            LOG_WARNING("The settings of the account were not loaded: they are neither stored nor uploaded");
            return false;
        }
        if (documentUid_ != uid) {
            LOG_WARNING("The settings of another account are loaded: they are neither stored nor uploaded");
            return false;
        }
        text = SettingsDocument::Build(*this);
        provisional = provisional_;
    }
    SettingsPersistence::Save(uid, text, provisional);
    return true;
}

void Config::OnConfigUploaded(const std::optional<MakerAnswer>& answer) { SettingsPersistence::OnUploaded(answer); }

void Config::AddReloadHooks(std::function<void()> before, std::function<void()> after)
{
    beforeReload_.Add(std::move(before));
    afterReload_.Add(std::move(after));
}

bool Config::LoadFromJson(const nlohmann::json& document) { return Apply(document, nullptr); }

bool Config::Apply(const nlohmann::json& document, const LoadedSettings* loaded)
{
    beforeReload_.Call();
    bool applied = true;
    std::vector<std::string> skipped;
    {
        std::unique_lock lock(mutex_);
        if (loaded) {
            SettingsDocument::Reset(*this);
            documentUid_ = loaded->uid;
        }
        try {
            skipped = SettingsDocument::Apply(document, *this);
        } catch (const std::exception& e) {
            LOG_ERROR("Failed to parse json: {}", e.what());
            applied = false;
        }
    }
    afterReload_.Call();
    if (!applied) return false;

    // What was not applied is kept aside once: the row then holds what was.
    if (loaded && loaded->uid != 0 && !loaded->text.empty() && !skipped.empty() &&
        SettingsPersistence::KeepMistyped(loaded->text, skipped)) {
        SettingsPersistence::Store(loaded->uid, BuildDocument());
    }

    std::vector<std::int32_t> ids;
    bool needsCode = false;
    {
        std::shared_lock lock(mutex_);
        for (const auto& entry : timedDanmukus_) ids.push_back(entry.first);
        // A code of the wrong type is the account's code all the same.
        needsCode = robotAuthorizationCode_.empty() && !unreadRobotCode_ && !provisional_;
    }
    SettingsSync::RearmTimedDanmaku(ids);
    if (needsCode) FreshRobotAuthorizationCode();
    return true;
}

bool Config::LoadSettings()
{
    const LoadedSettings loaded = SettingsPersistence::Load(GetRobotUID(), GetConfigFilePath());
    if (!Apply(loaded.document, &loaded)) {
        LOG_ERROR("Failed to load config file");
        return false;
    }
    return true;
}
