#include "Config.h"

#include "BilibiliConfig.h"
#include "Clock.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SettingsDocument.h"
#include "SettingsPersistence.h"
#include "SharedThreadPool.h"
#include "WbiSign.h"

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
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

// Makes a code and registers it for the live room of `uid` (looked up first
// when not known; blocks for the platform and the maker's server): the code
// once the maker took it.
std::optional<std::string> RegisterNewCode(std::uint64_t uid)
{
    const auto code = MakeAuthorizationCode();
    if (!code) {
        LOG_ERROR("Failed to make an authorization code: no random bytes");
        return std::nullopt;
    }
    // The code is registered for the live room of this account, never for
    // one another account left behind (a login loads the settings before it
    // looks up the new account's room).
    auto& platform = BilibiliConfig::GetInstance();
    if (platform.GetRobotLiveRoomId(uid) == 0 && !platform.LoadLiveAnchorUID()) {
        LOG_ERROR("Failed to load LiveAnchorUID");
        return std::nullopt;
    }
    const std::uint64_t roomId = platform.GetRobotLiveRoomId(uid);
    if (roomId == 0) {
        LOG_ERROR("The robot account has no live room: the authorization code is not registered");
        return std::nullopt;
    }
    const auto answer = SettingsSync::RegisterCode(std::to_string(roomId), *code);
    if (!answer) {
        LOG_ERROR("Failed to register the authorization code: no answer");
        return std::nullopt;
    }
    if (answer->code != 200) {
        LOG_ERROR("Failed to register the authorization code, code: {}, body: {}", answer->code, answer->message);
        return std::nullopt;
    }
    return code;
}

}  // namespace

// One document for the maker: its text and, to compare saves with, its
// content (the text without its time stamp).
struct Config::Upload {
    std::uint64_t uid = 0;
    std::string text;
    std::string content;
};

// What the store's work on other threads shares with it: `store` is cleared
// when the store goes (under `alive`, which that work holds while it uses the
// store). `memory` guards the rest and is held only to read or set it, never
// while a hook or a completion is called; `ended` tells of each registration
// and upload that ended.
struct Config::Background {
    std::mutex alive;
    Config* store = nullptr;
    mutable std::mutex memory;
    mutable std::condition_variable ended;
    // The code registrations still out; their order, made on the first one.
    int registrations = 0;
    std::optional<boost::asio::strand<boost::asio::thread_pool::executor_type>> registrationOrder;
    // The document (without its time stamp) last written to the row and
    // last handed to the upload queue (cleared when that upload failed),
    // since the load. A save holds `saving` from building its document to
    // handing its row over (the write never waits there) and placing its
    // upload in the queue, so the memory never names a document another
    // save overwrote. It is taken before the settings lock, never under it,
    // and never held across a reload hook or a call of the maker's client. A row text counts as stored only once it is written, and
    // only while no load and no other row text came after it (`rowTurn`
    // counts both): until then the memory names no text, so a save that
    // undoes an edit still waiting for the lock writes the undone text
    // behind it.
    std::mutex saving;
    std::string storedContent;
    std::string uploadedContent;
    std::uint64_t rowTurn = 0;
    // The upload queue: one upload out at a time, so that the maker takes
    // the documents in the order they were saved. Saves meanwhile only
    // replace the document waiting for their account; when the upload out
    // ends, the oldest account's waiting document leaves.
    bool uploadOut = false;
    std::vector<Upload> waitingUploads;
};

Config& Config::GetInstance()
{
    static Config* instance = new Config();
    return *instance;
}

Config::Config() : background_(std::make_shared<Background>()), welcomePauseStart_(Clock::Get().SteadyNow())
{
    SettingsDocument::SetInitialValues(*this);
    background_->store = this;
}

Config::~Config()
{
    std::lock_guard lock(background_->alive);
    background_->store = nullptr;
}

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
        if (!MayRegisterCode(uid)) return false;
    }
    const auto code = RegisterNewCode(uid);
    return code && KeepRegisteredCode(uid, *code);
}

bool Config::MayRegisterCode(std::uint64_t uid) const
{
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
    return true;
}

bool Config::KeepRegisteredCode(std::uint64_t uid, const std::string& code)
{
    // Only a registered code is kept and saved, in the document it was made for.
    {
        std::unique_lock lock(mutex_);
        if (documentUid_ != uid) {
            LOG_ERROR("The account changed while its authorization code was registered: the code is not kept");
            return false;
        }
        robotAuthorizationCode_ = code;
    }
    SaveToJson();
    return true;
}

void Config::RegisterMissingCodeInBackground()
{
    const std::uint64_t uid = GetRobotUID();
    {
        std::shared_lock lock(mutex_);
        if (!CodeMissing() || !MayRegisterCode(uid)) return;
    }
    RegisterInBackground(uid, nullptr, true);
}

bool Config::CodeMissing() const
{
    // A code of the wrong type is the account's code all the same.
    return robotAuthorizationCode_.empty() && !unreadRobotCode_ && !provisional_;
}

bool Config::FreshRobotAuthorizationCodeInBackground(std::function<void(bool kept)> done)
{
    const std::uint64_t uid = GetRobotUID();
    {
        std::shared_lock lock(mutex_);
        if (!MayRegisterCode(uid)) return false;
    }
    RegisterInBackground(uid, std::move(done));
    return true;
}

void Config::RegisterInBackground(std::uint64_t uid, std::function<void(bool kept)> done, bool onlyIfMissing)
{
    boost::asio::strand<boost::asio::thread_pool::executor_type> order = [this] {
        std::lock_guard lock(background_->memory);
        ++background_->registrations;
        if (!background_->registrationOrder)
            background_->registrationOrder.emplace(boost::asio::make_strand(GetBackgroundLane()));
        return *background_->registrationOrder;
    }();
    // The room's lookup and the maker may each take their time: neither the
    // caller nor a quit waits for them. Two at once could leave the maker
    // with one code and the store with the other, as their answers cross.
    boost::asio::post(order, [background = background_, uid, done = std::move(done), onlyIfMissing] {
        bool kept = false;
        try {
            // By its turn another account may be logged in, or the code
            // have come: a code registered then could be kept nowhere, or
            // would replace the one that came at the maker's. A store that
            // ended (the quit) does not hold back what it asked for.
            bool due = BilibiliConfig::GetInstance().GetUid() == uid;
            if (due) {
                std::lock_guard lock(background->alive);
                if (const Config* store = background->store) {
                    std::shared_lock settings(store->mutex_);
                    due = (!onlyIfMissing || store->CodeMissing()) && store->MayRegisterCode(uid);
                }
            }
            if (!due) {
                LOG_DEBUG("No code is registered: the account has one by now, or is no longer loaded");
            } else if (const auto code = RegisterNewCode(uid)) {
                std::lock_guard lock(background->alive);
                if (background->store) {
                    kept = background->store->KeepRegisteredCode(uid, *code);
                } else {
                    LOG_WARNING("The settings store ended while the authorization code was registered");
                }
            }
        } catch (const std::exception& e) {
            LOG_ERROR("Failed to register the authorization code: {}", e.what());
        }
        if (done) done(kept);
        std::lock_guard lock(background->memory);
        --background->registrations;
        background->ended.notify_all();
    });
}

bool Config::WaitForCodeRegistration(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(background_->memory);
    return background_->ended.wait_for(lock, limit, [this] { return background_->registrations == 0; });
}

bool Config::WaitForUploads(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(background_->memory);
    return background_->ended.wait_for(
        lock, limit, [this] { return !background_->uploadOut && background_->waitingUploads.empty(); });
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

bool Config::SaveToJson(std::function<void()> written)
{
    const std::uint64_t uid = GetRobotUID();
    if (uid == 0) {
        LOG_WARNING("No logged-in account: the settings are neither stored nor uploaded");
        return false;
    }
    // One save at a time, from its document to the memory of what went out
    // and the row's handover: a save that decided first but handed over last
    // would leave the memory naming a document the row or the maker's copy
    // no longer holds, and a later unchanged save would skip the write the
    // latest edit needs. The row write is only handed over here (it never
    // waits); the upload takes its turn in the queue and leaves after.
    Background& saved = *background_;
    std::unique_lock saving(saved.saving, std::try_to_lock);
    if (!saving.owns_lock()) {
        LOG_DEBUG("A settings save waits for the one under way");
        saving.lock();
    }
    std::string text;
    std::string content;  // the document without its time stamp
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
        content = SettingsDocument::Build(*this, false);
        provisional = provisional_;
    }

    // Only a document that changed since it was last stored or sent goes
    // out again (a failed write or upload does not count). An upload leaves
    // at once only when none is out; otherwise it waits, replacing the
    // account's document that waited before it.
    bool store = false;
    bool upload = false;
    bool sendNow = false;
    std::uint64_t turn = 0;
    {
        std::lock_guard memory(saved.memory);
        store = saved.storedContent != content;
        upload = !provisional && saved.uploadedContent != content;
        if (upload) {
            saved.uploadedContent = content;
            sendNow = !saved.uploadOut;
            if (sendNow) {
                saved.uploadOut = true;
            } else {
                auto& waiting = saved.waitingUploads;
                const auto same = std::find_if(waiting.begin(), waiting.end(),
                                               [uid](const Upload& queued) { return queued.uid == uid; });
                if (same != waiting.end()) {
                    *same = Upload{uid, text, content};
                } else {
                    waiting.push_back(Upload{uid, text, content});
                }
                LOG_DEBUG("A settings upload waits for the one under way");
            }
        }
        if (store) {
            saved.storedContent.clear();
            turn = ++saved.rowTurn;
        }
    }
    // The row write never waits: while another program holds the file's
    // write lock the text waits in memory and is written once it goes.
    bool handedOver = true;
    if (store) {
        handedOver = SettingsPersistence::Store(uid, text, [background = background_, content, turn, written] {
            if (written) written();
            std::lock_guard memory(background->memory);
            if (background->rowTurn == turn) background->storedContent = content;
        });
    }
    // The queue decided the upload's turn above: the maker's client is
    // called without the save's lock, so a slow one holds no other save.
    saving.unlock();
    if (sendNow) {
        SendUpload(background_, Upload{uid, text, content});
    } else if (provisional && store) {
        LOG_WARNING(
            "Config not uploaded: the settings are provisional (the account's stored settings could not be "
            "read and the maker's copy could not be had)");
    }
    return handedOver;
}

void Config::SendUpload(const std::shared_ptr<Background>& background, const Upload& upload)
{
    // Called once, with the answer or, when dropped uncalled, with none.
    struct Completion {
        std::shared_ptr<Background> background;
        std::string content;
        std::atomic<bool> called{false};

        void operator()(const std::optional<MakerAnswer>& answer)
        {
            if (called.exchange(true)) return;
            std::optional<Upload> next;
            {
                std::lock_guard memory(background->memory);
                // A failed upload is made again by the next save.
                if (!(answer && answer->code == 200) && background->uploadedContent == content)
                    background->uploadedContent.clear();
                if (background->waitingUploads.empty()) {
                    background->uploadOut = false;
                } else {
                    next = std::move(background->waitingUploads.front());
                    background->waitingUploads.erase(background->waitingUploads.begin());
                }
            }
            background->ended.notify_all();
            if (next) SendUpload(background, *next);
        }

        ~Completion() { (*this)(std::nullopt); }
    };
    auto completion = std::make_shared<Completion>();
    completion->background = background;
    completion->content = upload.content;
    SettingsPersistence::Upload(upload.uid, upload.text,
                                [completion](std::optional<MakerAnswer> answer) { (*completion)(answer); });
}

void Config::OnConfigUploaded(const std::optional<MakerAnswer>& answer) { SettingsPersistence::OnUploaded(answer); }

void Config::AddReloadHooks(std::function<void()> before, std::function<void()> after)
{
    beforeReload_.Add(std::move(before));
    afterReload_.Add(std::move(after));
}

bool Config::LoadFromJson(const nlohmann::json& document)
{
    if (!Apply(document, nullptr)) return false;
    RegisterMissingCodeInBackground();
    return true;
}

bool Config::Apply(const nlohmann::json& document, const LoadedSettings* loaded, const std::function<bool()>& due,
                   const std::string* rowText)
{
    // The window's models read the lists by row on that thread, and learn of
    // the apply only from the hooks below, which run without a lock held.
    PoolWaitCheck::CheckOnGuiThread("Config::Apply");
    beforeReload_.Call();
    bool applied = true;
    std::vector<std::string> skipped;
    {
        // A new document clears the save memory with the reset, and no save
        // comes between the apply and the row it hands over (see Background).
        std::unique_lock saving(background_->saving, std::defer_lock);
        if (loaded) saving.lock();
        std::unique_lock lock(mutex_);
        if (due && !due()) {
            LOG_WARNING("The settings changed meanwhile: the document is not applied");
            applied = false;
        } else {
            if (loaded) {
                SettingsDocument::Reset(*this);
                documentUid_ = loaded->uid;
                awaitedCopy_ = loaded->late;
            }
            try {
                skipped = SettingsDocument::Apply(document, *this);
            } catch (const std::exception& e) {
                LOG_ERROR("Failed to parse json: {}", e.what());
                applied = false;
            }
            if (loaded) {
                loadedText_ = SettingsDocument::Build(*this, false);
                // A new document: its first save writes the row and the
                // maker's copy whatever they hold.
                {
                    std::lock_guard memory(background_->memory);
                    background_->storedContent.clear();
                    background_->uploadedContent.clear();
                    ++background_->rowTurn;
                }
                if (rowText) SettingsPersistence::Store(loaded->uid, *rowText);
            }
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
    {
        std::shared_lock lock(mutex_);
        for (const auto& entry : timedDanmukus_) ids.push_back(entry.first);
    }
    SettingsSync::RearmTimedDanmaku(ids);
    return true;
}

bool Config::LoadSettings() { return ApplySettings(ReadSettings()); }

LoadedSettings Config::ReadSettings() const { return SettingsPersistence::Load(GetRobotUID(), GetConfigFilePath()); }

bool Config::ApplySettings(const LoadedSettings& loaded)
{
    if (!Apply(loaded.document, &loaded)) {
        LOG_ERROR("Failed to load config file");
        return false;
    }
    // A legacy file is used up only by a document that took it and is kept.
    if (!loaded.legacyPath.empty()) SaveToJson([loaded] { SettingsPersistence::StampLegacyFile(loaded); });
    AfterLoad(loaded);
    return true;
}

void Config::AfterLoad(const LoadedSettings& loaded)
{
    RegisterMissingCodeInBackground();
    if (!loaded.late) return;
    // On the settings thread, as any apply; the store decides there whether
    // it still waits for this answer.
    loaded.late->OnAnswer([background = background_, uid = loaded.uid, answer = std::weak_ptr(loaded.late),
                           provisionalText = loaded.text](const MakersCopy& copy) {
        SettingsSync::OnSettingsThread([background, uid, answer, provisionalText, copy] {
            std::lock_guard lock(background->alive);
            if (!background->store) return;
            try {
                background->store->ApplyLateCopy(uid, answer, provisionalText, copy);
            } catch (const std::exception& e) {
                LOG_ERROR("Failed to apply the maker's copy of the settings: {}", e.what());
            }
        });
    });
}

void Config::ApplyLateCopy(std::uint64_t uid, const std::weak_ptr<PendingMakersCopy>& answer,
                           const std::string& provisionalText, const MakersCopy& copy)
{
    // Lock held: the store still holds the provisional document whose load
    // awaited this answer (no other account, no later load, not settled
    // since).
    const auto due = [this, uid, answer] {
        return documentUid_ == uid && awaitedCopy_ && awaitedCopy_ == answer.lock() && provisional_;
    };
    const auto unedited = [this, due] { return due() && SettingsDocument::Build(*this, false) == loadedText_; };
    {
        std::shared_lock lock(mutex_);
        if (!due()) {
            LOG_INFO("The maker answered for settings that are no longer loaded: the answer is not used");
            return;
        }
    }
    switch (copy.state) {
    case MakersCopy::State::Failed:
        LOG_WARNING(
            "The maker's copy of the settings could not be had: the settings stay provisional and are not "
            "uploaded");
        return;
    case MakersCopy::State::None: {
        std::unique_lock lock(mutex_);
        if (!due()) return;
        provisional_ = false;
    }
        LOG_INFO("The maker holds no copy of the settings: the provisional settings become the account's");
        SaveToJson();
        RegisterMissingCodeInBackground();
        return;
    case MakersCopy::State::Copy: break;
    }
    {
        std::shared_lock lock(mutex_);
        if (!unedited()) {
            LOG_WARNING(
                "The maker's copy of the settings came after the settings were edited: the edited settings "
                "stay, provisional, and the copy stays at the maker's");
            return;
        }
    }
    // The row takes the copy with the apply, and no save comes in between:
    // an edit made meanwhile (a command on the worker pool) keeps the store
    // and the row on the edited settings. The apply is a load's: the window
    // hears of it as of any other.
    LoadedSettings loaded;
    loaded.uid = uid;
    loaded.document = copy.document;
    loaded.text = copy.text;
    const bool applied = SettingsPersistence::TakeOver(uid, provisionalText, copy, [&](bool storeRow) {
        return Apply(copy.document, &loaded, unedited, storeRow ? &copy.text : nullptr);
    });
    if (applied) RegisterMissingCodeInBackground();
}
